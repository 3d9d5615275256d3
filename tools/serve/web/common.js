// Shared by the archive and the document pages. Every text from the server goes into the page as
// text (textContent), never as markup.
'use strict';

const Pagelot = {
  api(path, params) {
    const q = new URLSearchParams(params || {});
    return '/api/' + path + (q.toString() ? '?' + q.toString() : '');
  },

  async json(path, params) {
    const response = await fetch(Pagelot.api(path, params), {credentials: 'same-origin'});
    const body = await response.json().catch(() => ({error: response.statusText}));
    if (!response.ok) {
      throw new Error(body.error || response.statusText);
    }
    return body;
  },

  element(tag, attributes, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes || {})) {
      if (k === 'text') {
        e.textContent = v;
      } else if (k === 'class') {
        e.className = v;
      } else {
        e.setAttribute(k, v);
      }
    }
    for (const c of children) {
      e.append(c);
    }
    return e;
  },

  bytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(0) + ' KB';
    return (n / 1024 / 1024).toFixed(1) + ' MB';
  },

  date(iso) {
    return iso.replace('T', ' ').replace(/:\d\dZ$/, '');
  },

  viewAddress(path, page) {
    return '/view?' + new URLSearchParams({path, page: String(page)}).toString();
  },

  // A search context with the matched words between \x02 and \x03, as text nodes and <mark>s.
  marked(context) {
    const out = document.createDocumentFragment();
    const parts = context.split(/([\x02\x03])/);
    let inside = false;
    for (const part of parts) {
      if (part === '\x02') { inside = true; continue; }
      if (part === '\x03') { inside = false; continue; }
      if (part) out.append(inside ? Pagelot.element('mark', {text: part}) : document.createTextNode(part));
    }
    return out;
  },
};
