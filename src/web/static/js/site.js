// Keeps what an htmx navigation does not replace in step with the page shown, moves the
// focus to the new page, typesets math and, while the owner previews a local folder,
// reloads the page when a file under its folder is saved. htmx swaps only <main> (and the header links, out of band), so the document's lang
// is taken from the language link marked as current. Math (span.math, holding \(...\) or
// \[...\]) is typeset by KaTeX, which is fetched the first time a page shows math.
(function () {
  'use strict';

  function followLanguage() {
    var current = document.querySelector('#languages [aria-current="page"]');
    if (current && current.hreflang) document.documentElement.lang = current.hreflang;
  }

  var katexReady = null;
  function loadKatex() {
    if (katexReady) return katexReady;
    katexReady = new Promise(function (resolve, reject) {
      var css = document.createElement('link');
      css.rel = 'stylesheet';
      css.href = '/katex/katex.min.css';
      document.head.appendChild(css);
      var script = document.createElement('script');
      script.src = '/katex/katex.min.js';
      script.onload = function () { resolve(window.katex); };
      script.onerror = function () { katexReady = null; reject(new Error('katex did not load')); };
      document.head.appendChild(script);
    });
    return katexReady;
  }

  function typeset(root) {
    if (!root || !root.querySelectorAll) return;
    var spans = Array.prototype.filter.call(root.querySelectorAll('span.math'), function (s) {
      return !s.querySelector('.katex');
    });
    if (spans.length === 0) return;
    var jobs = spans.map(function (span) {
      var display = span.classList.contains('display');
      var tex = span.textContent.trim();
      var open = display ? '\\[' : '\\(';
      var close = display ? '\\]' : '\\)';
      if (tex.startsWith(open) && tex.endsWith(close)) tex = tex.slice(2, -2);
      return { span: span, tex: tex, display: display };
    });
    loadKatex().then(function (katex) {
      jobs.forEach(function (job) {
        // Another call may have typeset it while KaTeX was loading.
        if (job.span.querySelector('.katex')) return;
        katex.render(job.tex, job.span, { displayMode: job.display, throwOnError: false });
      });
    }, function () { /* the raw TeX stays readable */ });
  }

  // After a navigation the focus goes to the new page, so screen readers announce it.
  function focusMain(e) {
    var main = document.querySelector('main');
    if (main && e.detail && e.detail.target === main) main.focus({ preventScroll: true });
  }

  // The live preview: the server names the first path segment of each saved entry; a page
  // reloads for its own folder and the root's "_" files, the home page for anything.
  function livePreview() {
    var meta = document.querySelector('meta[name="live-preview"]');
    if (!meta || !window.EventSource) return;
    var stream = new EventSource(meta.content);
    stream.addEventListener('change', function (e) {
      var parts = location.pathname.split('/').filter(Boolean);
      var uid = parts.length > 1 ? decodeURIComponent(parts[1]) : '';
      var hit = e.data.split('\n').some(function (top) {
        return uid === '' || top === '*' || top === uid || top.charAt(0) === '_';
      });
      if (hit) location.reload();
    });
  }

  document.addEventListener('DOMContentLoaded', function () {
    typeset(document.body);
    livePreview();
  });
  document.addEventListener('htmx:afterSettle', focusMain);
  document.addEventListener('htmx:load', function (e) { typeset(e.target); });
  document.addEventListener('htmx:afterSettle', followLanguage);
  document.addEventListener('htmx:historyRestore', function () {
    followLanguage();
    typeset(document.body);
  });
})();
