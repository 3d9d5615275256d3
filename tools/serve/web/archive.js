// The archive page: the folders and documents of one folder of the archive (?folder=), a filter and
// sort over them, and the search over names, note texts and the pages' recognised text (?q=).
'use strict';

(() => {
  const E = Pagelot.element;
  const params = new URLSearchParams(location.search);
  const folder = params.get('folder') || '';
  let archive = {documents: [], folders: [], index: {}};

  const parentOf = (path) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
  const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);
  const folderAddress = (f) => (f ? '/?' + new URLSearchParams({folder: f}).toString() : '/');

  function crumbs() {
    const nav = document.getElementById('crumbs');
    nav.replaceChildren(E('a', {href: '/', text: 'Archive'}));
    let path = '';
    for (const part of folder ? folder.split('/') : []) {
      path = path ? path + '/' + part : part;
      nav.append(' / ', E('a', {href: folderAddress(path), text: part}));
    }
  }

  // The folders directly inside this one: those that hold documents, and those that cannot be read.
  function subfolders() {
    const found = new Map();
    const add = (path, fault) => {
      if (path === folder || !(folder === '' || path.startsWith(folder + '/'))) return;
      const rest = folder ? path.slice(folder.length + 1) : path;
      const child = (folder ? folder + '/' : '') + rest.split('/')[0];
      const entry = found.get(child) || {path: child, count: 0};
      if (child === path && fault) entry.fault = fault;
      found.set(child, entry);
      return entry;
    };
    for (const d of archive.documents) {
      const entry = add(parentOf(d.path));
      if (entry) entry.count++;
    }
    for (const f of archive.folders) add(f.path, f.fault);
    return [...found.values()];
  }

  function documentItem(d) {
    const link = E('a', {href: Pagelot.viewAddress(d.path, 1), class: 'doc-link'});
    if (d.fault) {
      link.append(E('span', {class: 'thumb damaged', text: d.fault}));
    } else {
      link.append(E('img', {class: 'thumb', loading: 'lazy', alt: '',
                            src: Pagelot.api('thumbnail', {path: d.path, v: d.version})}));
    }
    link.append(E('span', {class: 'name', text: nameOf(d.path)}));
    const facts = d.fault ? 'damaged' : d.pages + (d.pages === 1 ? ' page' : ' pages');
    return E('li', {class: 'item' + (d.fault ? ' is-damaged' : ''), 'data-path': d.path}, link,
             E('span', {class: 'facts', text: facts + ' · ' + Pagelot.bytes(d.bytes) + ' · ' + Pagelot.date(d.modified)}));
  }

  function folderItem(f) {
    const link = E('a', {href: folderAddress(f.path), class: 'doc-link'},
                   E('span', {class: 'thumb folder'}, E('img', {src: '/web/folder.svg', alt: ''})),
                   E('span', {class: 'name', text: nameOf(f.path) + '/'}));
    const facts = f.fault ? f.fault : f.count + (f.count === 1 ? ' document' : ' documents');
    return E('li', {class: 'item folder-item' + (f.fault ? ' is-damaged' : '')}, link, E('span', {class: 'facts', text: facts}));
  }

  function show() {
    const filter = document.getElementById('filter').value.trim().toLowerCase();
    const sort = document.getElementById('sort').value;
    const keep = (path) => !filter || nameOf(path).toLowerCase().includes(filter);
    const docs = archive.documents.filter((d) => parentOf(d.path) === folder && keep(d.path));
    const order = {
      name: (a, b) => nameOf(a.path).localeCompare(nameOf(b.path), undefined, {numeric: true}),
      date: (a, b) => b.modified.localeCompare(a.modified),
      size: (a, b) => b.bytes - a.bytes,
    }[sort];
    docs.sort(order);
    const folders = subfolders().filter((f) => keep(f.path));
    folders.sort((a, b) => a.path.localeCompare(b.path));
    const list = document.getElementById('items');
    list.replaceChildren(...folders.map(folderItem), ...docs.map(documentItem));
    document.getElementById('count').textContent =
      docs.length + (docs.length === 1 ? ' document' : ' documents') +
      (folders.length ? ', ' + folders.length + (folders.length === 1 ? ' folder' : ' folders') : '');
  }

  function progress(index) {
    const p = document.getElementById('progress');
    if (!index.ready || index.read < index.toRead) {
      p.textContent = 'Indexing: ' + index.read + ' of ' + index.toRead + ' documents';
      return false;
    }
    p.textContent = index.documents + (index.documents === 1 ? ' document' : ' documents');
    return true;
  }

  async function load() {
    try {
      archive = await Pagelot.json('archive');
    } catch (e) {
      document.getElementById('progress').textContent = e.message;
      return;
    }
    show();
    if (!progress(archive.index)) {
      setTimeout(load, 1000);
    }
  }

  async function search(text) {
    const section = document.getElementById('hits');
    const list = document.getElementById('hit-list');
    if (!text) {
      section.hidden = true;
      return;
    }
    section.hidden = false;
    document.getElementById('hits-title').textContent = 'Searching…';
    let answer;
    try {
      answer = await Pagelot.json('search', {q: text});
    } catch (e) {
      document.getElementById('hits-title').textContent = e.message;
      return;
    }
    const n = answer.hits.length;
    document.getElementById('hits-title').textContent = n + (n === 1 ? ' hit' : ' hits') + ' for “' + text + '”';
    list.replaceChildren(...answer.hits.map((h) => E('li', {class: 'hit'},
      E('a', {href: Pagelot.viewAddress(h.path, h.page) + (h.kind === 'text' ? '&q=' + encodeURIComponent(text) : ''),
              text: h.path + ', page ' + h.page}),
      E('span', {class: 'kind', text: h.kind}),
      E('span', {class: 'context'}, Pagelot.marked(h.context)))));
  }

  document.getElementById('filter').addEventListener('input', show);
  document.getElementById('sort').addEventListener('change', show);
  document.getElementById('search').addEventListener('submit', (event) => {
    event.preventDefault();
    const text = document.getElementById('search-text').value.trim();
    const next = new URLSearchParams(location.search);
    if (text) next.set('q', text); else next.delete('q');
    history.replaceState(null, '', '?' + next.toString());
    search(text);
  });
  crumbs();
  if (params.get('q')) {
    document.getElementById('search-text').value = params.get('q');
    search(params.get('q'));
  }
  load();
})();
