// Opened from a file, the page's modules never run (a browser gives a
// file no origin to load them from), and it would say "Loading the
// catalogue…" for ever: this classic script, which does run, says how to
// serve the folder instead.
if (location.protocol === 'file:') {
  document.getElementById('status').textContent =
    'This page cannot load its catalogue from a file. Serve its folder over HTTP: in the folder, run ' +
    '“python3 -m http.server”, then open http://localhost:8000/ in the browser.';
}
