// The page's router: "#" or no fragment is the list, "#<name>" (the name
// percent-encoded) a package's view. Moving between them goes through the
// browser's history, so its back button returns to the list where it was.
import { pageTitle, showAbout, showVerify } from './about.js';
import { findPackage, loadAll, loadMeta, loadShard, meta, recordAt, Republished, rowAt } from './data.js';
import { VirtualList } from './list.js';
import { showMessage, showPackage } from './package.js';
import { cancelSearch, search } from './search.js';

const listView = document.getElementById('list-view');
const packageView = document.getElementById('package-view');
const input = document.getElementById('search');
const status = document.getElementById('status');
const notice = document.getElementById('notice');
const list = new VirtualList(document.getElementById('packages'));

let listScroll = 0;
let lastOpened = null; // the name opened from the list, to give focus back to
let cameFromList = false; // the package view was opened from the list: back is history's back
let openingFromList = false;

// How to serve the page, for when it cannot reach its data at all.
const SERVE_HINT = 'If this page was opened from a file, serve its folder over HTTP instead: in the folder, run ' +
  '“python3 -m http.server”, then open http://localhost:8000/.';

// Says, once, that the catalogue was republished under the page, with a
// button that loads the current one. True when `error` says so.
function republished(error) {
  if (!(error instanceof Republished)) return false;
  if (notice.childElementCount === 0) {
    const message = document.createElement('p');
    message.textContent = 'This catalogue has been republished since the page was opened: the files it was ' +
      'reading are gone. Reload the page to see the current catalogue.';
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Reload the catalogue';
    button.addEventListener('click', () => location.reload());
    notice.replaceChildren(message, button);
  }
  return true;
}

function allPackages() {
  return { count: meta.count, rowAt };
}

function plural(count, one, many) {
  return `${count.toLocaleString('en')} ${count === 1 ? one : many}`;
}

function listStatus() {
  status.textContent = `${plural(meta.count, 'package', 'packages')}, by name.`;
}

function onSearch() {
  const query = input.value;
  if (query.trim() === '') {
    cancelSearch();
    list.setSource(allPackages());
    listStatus();
    return;
  }
  status.textContent = 'Searching…';
  search(query, meta.list_shard, (places, finished) => {
    list.setSource({ count: places.length, rowAt: (j) => rowAt(places[j]) });
    const found = plural(places.length, 'package matches', 'packages match');
    status.textContent = finished ? `${found}.` : `${found} so far; searching…`;
  }).catch((error) => {
    status.textContent = republished(error)
      ? 'The search stopped: the catalogue has been republished.'
      : `The search could not finish: ${error.message}`;
  });
}

function backLink() {
  const link = document.createElement('a');
  link.href = '#';
  link.className = 'back';
  link.textContent = '← All packages';
  link.addEventListener('click', (event) => {
    event.preventDefault();
    goBack();
  });
  return link;
}

function goBack() {
  if (cameFromList) history.back();
  else location.hash = '';
}

function showListView() {
  packageView.hidden = true;
  listView.hidden = false;
  document.title = pageTitle();
  window.scrollTo(0, listScroll);
  list.render();
  if (lastOpened !== null) {
    const link = [...list.ul.querySelectorAll('a')].find((a) => a.getAttribute('href') === lastOpened);
    (link ?? input).focus({ preventScroll: true });
    lastOpened = null;
  }
}

async function showPackageView(name) {
  const fragment = location.hash;
  if (!listView.hidden) listScroll = window.scrollY;
  listView.hidden = true;
  packageView.hidden = false;
  window.scrollTo(0, 0);
  if (name === null) {
    showMessage(packageView, backLink(), 'No such package', 'This address does not name a package.');
    return;
  }
  try {
    const place = await findPackage(name);
    if (place < 0) {
      showMessage(packageView, backLink(), 'No such package', `There is no package called “${name}” in this index.`);
      return;
    }
    const record = await recordAt(place, name);
    // Not when the reader has moved on meanwhile.
    if (location.hash === fragment) showPackage(packageView, record, meta.columns, backLink());
  } catch (error) {
    if (location.hash !== fragment) return;
    if (republished(error)) {
      showMessage(packageView, backLink(), 'Catalogue republished',
        'This package is not shown: the catalogue has been republished since this page was opened. ' +
        'Reload the page to see the package as it is now.');
    } else {
      showMessage(packageView, backLink(), 'Not loaded', `This package could not be loaded: ${error.message}`);
    }
  }
}

function route() {
  const fragment = location.hash.slice(1);
  if (fragment === '') {
    showListView();
    return;
  }
  let name = null;
  try {
    name = decodeURIComponent(fragment);
  } catch {
    name = null;
  }
  showPackageView(name);
}

async function start() {
  try {
    await loadMeta();
  } catch (error) {
    // A fetch that never reached a server fails with a TypeError.
    const unreachable = error instanceof TypeError || location.protocol === 'file:';
    status.textContent = `The catalogue could not be loaded: ${error.message}.${unreachable ? ` ${SERVE_HINT}` : ''}`;
    return;
  }
  showAbout(document.getElementById('about'), meta);
  showVerify(document.getElementById('verify'), meta.verify);
  window.addEventListener('hashchange', () => {
    cameFromList = openingFromList;
    openingFromList = false;
    route();
  });
  // Opening a package from the list: remember where, for the way back.
  list.ul.addEventListener('click', (event) => {
    const link = event.target.closest('a');
    if (!link) return;
    lastOpened = link.getAttribute('href');
    listScroll = window.scrollY;
    openingFromList = link.getAttribute('href') !== location.hash;
  });
  input.addEventListener('input', onSearch);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      list.focusRow(0);
    }
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !packageView.hidden) goBack();
    if (event.key === '/' && !listView.hidden && document.activeElement !== input) {
      event.preventDefault();
      input.focus();
    }
  });
  if (meta.count > 0) {
    try {
      await loadShard(0);
    } catch (error) {
      if (!republished(error)) status.textContent = `The list could not be loaded: ${error.message}`;
      else status.textContent = 'The list could not be loaded: the catalogue has been republished.';
      return;
    }
  }
  list.setSource(allPackages());
  listStatus();
  // Marks for the benchmark (bench/site_bench.py) to time the page by.
  performance.mark('pkgindex-first-list');
  route();
  if (input.value !== '') onSearch();
  // The rest of the list for the search, once the first view is up.
  const idle = window.requestIdleCallback ?? ((callback) => setTimeout(callback, 200));
  idle(() => {
    loadAll(() => list.schedule()).then(() => performance.mark('pkgindex-all-loaded'), republished);
  });
  // The shards the list scrolls to, as it gets there.
  list.onMissing = (place) => {
    loadShard(Math.floor(place / meta.list_shard)).then(() => list.schedule(), republished);
  };
  window.pkgindexReady = true;
}

start();
