// The document page: one page of a document as the viewer shows it (its four grays at the viewer's
// zoom factors, or the page itself in black and white at factor 1), its notes over it, thumbnails of
// all pages, page turns with the keys, and the address of every page (?path=...&page=N).
'use strict';

(() => {
  const E = Pagelot.element;
  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const path = params.get('path') || '';
  // Larger factors draw smaller pages; 1 is the page itself, in black and white.
  const FACTORS = [1, 2, 3, 4, 8];
  const NOTE_TYPES = {1: 'boxed note', 2: 'picture note', 3: 'marked area'};
  const state = {doc: null, page: Math.max(1, parseInt(params.get('page'), 10) || 1), factor: 0, fit: 'width',
                 notes: 'full'};

  const nameOf = (p) => p.slice(p.lastIndexOf('/') + 1);
  const pageInfo = () => state.doc.pages[state.page - 1];

  function showFault(message) {
    $('fault').textContent = message;
    $('fault').hidden = !message;
  }

  function address() {
    return Pagelot.viewAddress(path, state.page);
  }

  // The factor that makes the page fit the stage across (and, for the whole page, down too).
  // Pictures are shown device pixel for pixel: sharp on a phone's or a large screen's dense pixels.
  const density = () => window.devicePixelRatio || 1;

  function fitFactor() {
    const stage = $('stage');
    const w = (stage.clientWidth - 16) * density();
    const h = (stage.clientHeight - 16) * density();
    const p = pageInfo();
    for (const f of FACTORS.slice(1)) {
      if (p.width / f <= w && (state.fit === 'width' || p.height / f <= h)) return f;
    }
    return 8;
  }

  function noteBox(note) {
    if (state.notes === 'collapsed' && note.type === 1) {
      return {x: note.x, y: note.y, width: 16, height: 16};
    }
    return note;
  }

  function showNote(note, index) {
    const panel = $('note');
    panel.replaceChildren(E('strong', {text: 'Note ' + (index + 1) + ' (' + (NOTE_TYPES[note.type] || 'note') + ')'}),
                          E('p', {class: 'note-text', text: note.text || '(no text)'}));
    panel.hidden = false;
  }

  function drawMarks(scale) {
    const marks = $('marks');
    marks.replaceChildren();
    if (state.notes === 'none') return;
    state.doc.notes.forEach((note, index) => {
      if (note.page !== state.page || !NOTE_TYPES[note.type]) return;
      const box = noteBox(note);
      const mark = E('button', {class: 'mark', 'aria-label': 'Note ' + (index + 1) + ': ' + (note.text || 'no text'),
                                'data-note': String(index)});
      Object.assign(mark.style, {left: box.x * scale + 'px', top: box.y * scale + 'px',
                                 width: Math.max(8, box.width * scale) + 'px', height: Math.max(8, box.height * scale) + 'px'});
      mark.addEventListener('click', () => showNote(note, index));
      mark.addEventListener('mouseenter', () => showNote(note, index));
      marks.append(mark);
    });
  }

  // The words that a search of the recognised text found (?q=), marked over the page.
  const query = params.get('q') || '';
  const found = new Map();
  async function drawFound(width, height) {
    const layer = $('found');
    layer.replaceChildren();
    if (!query) return;
    const page = state.page;
    if (!found.has(page)) {
      try {
        found.set(page, (await Pagelot.json('words', {path, page: String(page), q: query})).boxes);
      } catch (e) {
        found.set(page, []);
      }
    }
    if (page !== state.page) return;
    layer.replaceChildren(...found.get(page).map((b) => {
      const word = E('span', {class: 'found-word', title: b.word});
      Object.assign(word.style, {left: b.x * width + 'px', top: b.y * height + 'px',
                                 width: b.width * width + 'px', height: b.height * height + 'px'});
      return word;
    }));
  }

  function draw() {
    const p = pageInfo();
    const f = state.fit ? fitFactor() : state.factor;
    state.factor = f;
    const stage = $('stage');
    let width = Math.floor(p.width / f / density());
    let height = Math.floor(p.height / f / density());
    // Past the largest reduction the browser scales the picture down.
    if (state.fit) {
      const room = stage.clientWidth - 16;
      if (width > room && room > 0) {
        height = Math.floor(height * room / width);
        width = room;
      }
    }
    const img = $('page');
    img.style.width = width + 'px';
    img.style.height = height + 'px';
    $('sheet').style.width = width + 'px';
    $('sheet').style.height = height + 'px';
    const src = Pagelot.api('page', {path, page: String(state.page), factor: String(f), notes: state.notes,
                                     v: state.doc.version});
    if (img.getAttribute('src') !== src) {
      showFault('');
      img.src = src;
    }
    img.alt = 'Page ' + state.page + ' of ' + nameOf(path);
    drawMarks(width / p.width);
    drawFound(width, height);
    $('pageno').textContent = state.page + ' / ' + state.doc.pages.length;
    $('zoom').textContent = f === 1 ? '1:1' : '1:' + f;
    $('link').href = address();
    document.title = nameOf(path) + ' — page ' + state.page;
    for (const t of $('thumbs').children) {
      t.classList.toggle('current', Number(t.dataset.page) === state.page);
    }
    $('note').hidden = true;
  }

  function go(page) {
    const n = state.doc.pages.length;
    const next = Math.min(n, Math.max(1, page));
    if (next === state.page) return;
    state.page = next;
    history.replaceState(null, '', address());
    draw();
    $('stage').scrollTop = 0;
    const current = $('thumbs').children[next - 1];
    if (current) current.scrollIntoView({block: 'nearest'});
  }

  function zoom(step) {
    const at = FACTORS.indexOf(state.factor);
    const next = FACTORS[Math.min(FACTORS.length - 1, Math.max(0, at - step))];
    state.fit = null;
    state.factor = next;
    draw();
  }

  function thumbnails() {
    const nav = $('thumbs');
    nav.replaceChildren(...state.doc.pages.map((p, i) => {
      const b = E('button', {class: 'page-thumb', 'data-page': String(i + 1), title: 'Page ' + (i + 1)},
                  E('img', {loading: 'lazy', alt: 'Page ' + (i + 1),
                            src: Pagelot.api('page', {path, page: String(i + 1), factor: '8', notes: 'none',
                                                      v: state.doc.version})}),
                  E('span', {text: String(i + 1)}));
      b.addEventListener('click', () => go(i + 1));
      return b;
    }));
  }

  async function pictureFault() {
    // The picture's own answer says what went wrong with it.
    try {
      const response = await fetch($('page').src, {credentials: 'same-origin'});
      const body = await response.json();
      showFault(body.error || 'The page cannot be shown.');
    } catch (e) {
      showFault('The page cannot be shown.');
    }
  }

  function keys(event) {
    if (event.target.closest && event.target.closest('select, input')) return;
    const actions = {
      PageDown: () => go(state.page + 1), ArrowRight: () => go(state.page + 1),
      PageUp: () => go(state.page - 1), ArrowLeft: () => go(state.page - 1),
      Home: () => go(1), End: () => go(state.doc.pages.length),
      '+': () => zoom(1), '=': () => zoom(1), '-': () => zoom(-1),
    };
    const action = actions[event.key];
    if (action && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      action();
    }
  }

  async function start() {
    $('title').textContent = path;
    $('back').href = path.includes('/') ? '/?' + new URLSearchParams({folder: path.slice(0, path.lastIndexOf('/'))}) : '/';
    const exportAddress = (format, extra) => Pagelot.api('export', Object.assign({path, format}, extra || {}));
    $('pdf').href = exportAddress('pdf');
    $('tif').href = exportAddress('tif');
    $('print').href = exportAddress('pdf', {inline: '1'});
    try {
      state.doc = await Pagelot.json('document', {path});
    } catch (e) {
      showFault(e.message);
      return;
    }
    if (!state.doc.pages.length) {
      showFault(state.doc.fault || 'The document has no pages.');
      return;
    }
    if (state.doc.fault) showFault(state.doc.fault);
    state.page = Math.min(state.page, state.doc.pages.length);
    thumbnails();
    $('first').addEventListener('click', () => go(1));
    $('prev').addEventListener('click', () => go(state.page - 1));
    $('next').addEventListener('click', () => go(state.page + 1));
    $('last').addEventListener('click', () => go(state.doc.pages.length));
    $('zoom-in').addEventListener('click', () => zoom(1));
    $('zoom-out').addEventListener('click', () => zoom(-1));
    $('fit-width').addEventListener('click', () => { state.fit = 'width'; draw(); });
    $('fit-page').addEventListener('click', () => { state.fit = 'page'; draw(); });
    $('notes').addEventListener('change', () => { state.notes = $('notes').value; draw(); });
    $('page').addEventListener('error', pictureFault);
    document.addEventListener('keydown', keys);
    window.addEventListener('resize', () => { if (state.fit) draw(); });
    draw();
    document.body.dataset.ready = '1';
  }

  start();
})();
