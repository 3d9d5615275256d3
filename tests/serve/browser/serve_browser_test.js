// The pages of pagelot serve in a real browser: Debian's Chromium, headless, driven by puppeteer-core.
// Opens the archive, filters, searches a note's text, opens the document at the hit, turns pages with
// the keyboard, zooms, clicks a note and reads its text, downloads the PDF (checked by qpdf), and looks
// at both pages on a phone-sized screen. A screenshot of every step goes into the output folder.
// Usage: node serve_browser_test.js PAGELOT SAMPLES_DIR OUT_DIR [chromium|firefox]
'use strict';

const {spawn, execFileSync} = require('child_process');
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [pagelot, samples, out, which = 'chromium'] = process.argv.slice(2);
const firefox = which === 'firefox';
fs.rmSync(out, {recursive: true, force: true});
fs.mkdirSync(out, {recursive: true});

const archive = path.join(out, 'archive');
fs.mkdirSync(path.join(archive, 'faxes'), {recursive: true});
fs.copyFileSync(path.join(samples, 'letter.pgl'), path.join(archive, 'Letter to Brandt.pgl'));
fs.copyFileSync(path.join(samples, 'landscape.pgl'), path.join(archive, 'landscape.pgl'));
fs.copyFileSync(path.join(samples, 'fax.pgl'), path.join(archive, 'faxes', 'fax.pgl'));
const hostile = '<img src=x onerror=alert(1)>.pgl';
fs.copyFileSync(path.join(samples, 'picture.pgl'), path.join(archive, hostile));
// A damaged document: the first 400 bytes of one.
fs.writeFileSync(path.join(archive, 'truncated.pgl'), fs.readFileSync(path.join(samples, 'fine600.pgl')).subarray(0, 400));

let failures = 0;
function check(ok, what) {
  if (!ok) {
    failures++;
    console.error('FAIL: ' + what);
  }
}

function startServer() {
  return new Promise((resolve, reject) => {
    // The workers' scratch folders in the test's own folder, not among other tests' files.
    const tmp = path.join(out, 'tmp');
    fs.mkdirSync(tmp, {recursive: true});
    const server = spawn(pagelot, ['serve', archive, '--listen', '127.0.0.1:0', '--cache', path.join(out, 'cache'),
                                   '--workers', '2'],
                         {stdio: ['ignore', 'pipe', fs.openSync(path.join(out, 'server.log'), 'w')],
                          env: Object.assign({}, process.env, {TMPDIR: tmp})});
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n')[0];
      if (text.includes('\n')) resolve({server, url: line});
    });
    server.on('exit', (code) => reject(new Error('the server ended with ' + code)));
  });
}

async function main() {
  const {server, url} = await startServer();
  const home = path.join(out, 'home');
  const downloads = path.join(out, 'downloads');
  fs.mkdirSync(downloads, {recursive: true});
  const env = Object.assign({}, process.env, {XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home, XDG_DATA_HOME: home, HOME: home});
  const browser = firefox
    ? await puppeteer.launch({
      browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true, env,
      extraPrefsFirefox: {
        'network.dns.forceResolve': '127.0.0.1', 'browser.download.dir': downloads, 'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true, 'browser.helperApps.neverAsk.saveToDisk': 'application/pdf',
        'pdfjs.disabled': true, 'browser.download.always_ask_before_handling_new_types': false,
      },
    })
    : await puppeteer.launch({
      executablePath: '/usr/bin/chromium', headless: true, env,
      args: ['--no-sandbox', '--disable-component-update', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
    });
  let step = 0;
  const shot = async (page, name) => {
    step++;
    await page.screenshot({path: path.join(out, String(step).padStart(2, '0') + '-' + name + '.png'), fullPage: false});
  };
  try {
    const problems = [];
    const open = async () => {
      const p = await browser.newPage();
      await p.setViewport({width: 1280, height: 800});
      await p.setCacheEnabled(false);
      p.on('dialog', async (dialog) => { problems.push('a dialog opened: ' + dialog.message()); await dialog.dismiss(); });
      p.on('pageerror', (error) => problems.push('script error: ' + error.message));
      p.on('console', (message) => {
        if (message.type() === 'error' && !/404|422|Failed to load resource/.test(message.text())) {
          problems.push('console: ' + message.text());
        }
      });
      // Anything the Content-Security-Policy refuses.
      await p.evaluateOnNewDocument(() => {
        document.addEventListener('securitypolicyviolation', (e) => console.error('CSP refused ' + e.blockedURI));
      });
      return p;
    };
    let page = await open();

    // The archive: every document by its name, the damaged one with the reader's message, the folder.
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForFunction(() => document.querySelectorAll('#items .item').length >= 5);
    const names = await page.$$eval('#items .name', (e) => e.map((n) => n.textContent));
    for (const n of ['faxes/', 'Letter to Brandt.pgl', 'landscape.pgl', hostile, 'truncated.pgl']) {
      check(names.includes(n), 'the archive lists ' + n + ' (it has ' + names.join(', ') + ')');
    }
    check(await page.$$eval('img', (imgs) => imgs.every((i) => !i.src.endsWith('/x'))), 'a file name became markup');
    const damaged = await page.$eval('.is-damaged .thumb', (e) => e.textContent).catch(() => '');
    check(/truncated\.pgl/.test(damaged) && damaged.length > 20, 'the damaged document shows the reader\'s message: ' + damaged);
    check(await page.$$eval('#items img.thumb', (imgs) => imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0)),
          'the thumbnails are shown');
    await shot(page, 'archive');

    // Filter, then sort by size.
    await page.type('#filter', 'lett');
    check(await page.$$eval('#items .name', (e) => e.length === 1 && e[0].textContent === 'Letter to Brandt.pgl'),
          'the filter keeps only the letter');
    await shot(page, 'filtered');
    await page.$eval('#filter', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
    await page.select('#sort', 'size');
    const bySize = await page.$$eval('#items .item:not(.folder-item) .name', (e) => e.map((n) => n.textContent));
    check(bySize[0] === hostile && bySize[bySize.length - 1] === 'truncated.pgl', 'sorted by size: ' + bySize.join(', '));

    // Search a note's text; the hit opens its page.
    await page.type('#search-text', 'agreed');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#hit-list .hit').length > 0);
    const hit = await page.$eval('#hit-list .hit', (e) => e.textContent);
    check(/Letter to Brandt\.pgl, page 2/.test(hit) && /note/.test(hit) && /agreed/.test(hit), 'the hit: ' + hit);
    check(await page.$eval('#hit-list mark', (e) => e.textContent.toLowerCase()) === 'agreed', 'the matched word is marked');
    await shot(page, 'search');
    await Promise.all([page.waitForNavigation({waitUntil: 'load'}), page.click('#hit-list .hit a')]);
    await page.waitForSelector('body[data-ready="1"]');
    await page.waitForFunction(() => document.getElementById('page').complete && document.getElementById('page').naturalWidth > 0);
    check(await page.$eval('#pageno', (e) => e.textContent) === '2 / 3', 'the hit opened page 2');
    check(/page=2/.test(page.url()), 'the address names page 2: ' + page.url());
    await shot(page, 'document-page-2');

    // Page turns with the keys.
    const pageNumber = () => page.$eval('#pageno', (e) => e.textContent);
    for (const [key, want] of [['PageDown', '3 / 3'], ['PageDown', '3 / 3'], ['ArrowLeft', '2 / 3'], ['Home', '1 / 3'],
                               ['ArrowRight', '2 / 3'], ['End', '3 / 3'], ['PageUp', '2 / 3']]) {
      await page.keyboard.press(key);
      check(await pageNumber() === want, key + ' gives page ' + want + ', not ' + await pageNumber());
    }
    check(/page=2/.test(page.url()), 'the address follows the page: ' + page.url());

    // Zoom: fit width gives the largest picture that fits; zoom in halves the factor's step.
    const zoomText = () => page.$eval('#zoom', (e) => e.textContent);
    const before = await zoomText();
    await page.click('#zoom-in');
    await page.waitForFunction(() => document.getElementById('page').complete);
    const after = await zoomText();
    check(before !== after && Number(after.split(':')[1]) < Number(before.split(':')[1]), 'zoom in: ' + before + ' -> ' + after);
    const shown = await page.$eval('#page', (e) => [e.naturalWidth, e.getBoundingClientRect().width]);
    check(Math.abs(shown[0] - shown[1]) <= 1, 'a zoomed page is shown pixel for pixel: ' + shown);
    await shot(page, 'zoomed-in');
    await page.click('#fit-page');
    await page.waitForFunction(() => document.getElementById('page').complete);
    const fits = await page.$eval('#page', (e) => e.getBoundingClientRect().bottom <= window.innerHeight);
    check(fits, 'fit page shows the whole page');
    await shot(page, 'fit-page');

    // A note's text, on a click and on hovering.
    await page.keyboard.press('Home');
    await page.waitForSelector('#marks .mark');
    await page.click('#marks .mark[data-note="0"]');
    const noteText = await page.$eval('#note', (e) => (e.hidden ? '' : e.textContent));
    check(/Checked against order 94\/1187/.test(noteText), 'clicking the note shows its text: ' + noteText);
    await shot(page, 'note-clicked');
    await page.hover('#marks .mark[data-note="1"]');
    check(/Order number/.test(await page.$eval('#note', (e) => e.textContent)), 'hovering the area shows its text');
    await page.select('#notes', 'collapsed');
    await page.waitForFunction(() => document.getElementById('page').complete);
    const collapsed = await page.$eval('#marks .mark[data-note="0"]', (e) => e.getBoundingClientRect().width);
    check(collapsed < 20, 'a collapsed note is a small box: ' + collapsed);
    check(/notes=collapsed/.test(await page.$eval('#page', (e) => e.src)), 'the picture is drawn with collapsed notes');
    await shot(page, 'notes-collapsed');

    // The PDF download, checked by qpdf.
    const pdf = path.join(downloads, 'Letter to Brandt.pdf');
    if (firefox) {
      // Firefox saves by its preferences: wait (at most 10 s) for the file to be there whole.
      await page.click('#pdf');
      for (let i = 0; i < 200 && !(fs.existsSync(pdf) && !fs.existsSync(pdf + '.part') && fs.statSync(pdf).size > 0); i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
    } else {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads, eventsEnabled: true});
      const done = new Promise((resolve) => cdp.on('Browser.downloadProgress', (e) => { if (e.state !== 'inProgress') resolve(e.state); }));
      await page.click('#pdf');
      const state = await Promise.race([done, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);
      check(state === 'completed', 'the PDF download: ' + state);
    }
    check(fs.existsSync(pdf), 'the PDF is named after the document: ' + fs.readdirSync(downloads).join(', '));
    if (fs.existsSync(pdf)) {
      try {
        execFileSync('qpdf', ['--check', pdf], {stdio: 'ignore'});
      } catch (e) {
        check(false, 'qpdf --check of the downloaded PDF');
      }
    }

    // A damaged document's page says what is wrong with it (in a new tab: Firefox keeps the one of
    // the download busy).
    await page.close();
    page = await open();
    await page.goto(url + 'view?path=truncated.pgl&page=1', {waitUntil: 'load'});
    await page.waitForFunction(() => !document.getElementById('fault').hidden);
    const fault = await page.$eval('#fault', (e) => (e.hidden ? '' : e.textContent));
    check(fault.length > 10, 'the damaged document shows its fault: ' + fault);
    await shot(page, 'damaged');

    // On a phone.
    await page.setViewport(firefox ? {width: 390, height: 844}
                                   : {width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true});
    await page.goto(url, {waitUntil: 'load'});
    await page.waitForFunction(() => document.querySelectorAll('#items .item').length >= 5);
    check(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the archive fits a phone across');
    await shot(page, 'phone-archive');
    await page.goto(url + 'view?path=' + encodeURIComponent('Letter to Brandt.pgl') + '&page=1', {waitUntil: 'load'});
    await page.waitForSelector('body[data-ready="1"]');
    await page.waitForFunction(() => document.getElementById('page').complete && document.getElementById('page').naturalWidth > 0);
    check(await page.evaluate(() => document.getElementById('page').getBoundingClientRect().right <= window.innerWidth),
          'the page fits a phone across');
    await shot(page, 'phone-document');

    for (const p of problems) check(false, p);
  } finally {
    await browser.close();
    server.kill('SIGTERM');
    await new Promise((r) => server.on('exit', r));
  }
  console.log('serve_browser (' + which + '): ' + failures + ' failure(s), screenshots in ' + out);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((error) => {
  console.error('FAIL: ' + error.stack);
  process.exit(1);
});
