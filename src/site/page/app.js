// The page's router: "#" or no fragment is the whole list,
// "#?q=…&group=…&license=…" the list narrowed by a search and filters,
// "#<name>" (the name's bytes percent-encoded) a package's view, and
// "#@<place>" the package at a place, for a name too long for the list
// (the address then becomes its name's). Moving between them goes through
// the browser's history, so its back button returns to the list where it
// was, and a reload shows the same view.
import { pageTitle, showAbout, showVerify } from './about.js';
import { findPackage, loadMeta, loadShard, meta, recordAt, Republished, rowAt } from './data.js';
import { packageHref, ROW_HEIGHT, VirtualList } from './list.js';
import { decodeName, shownName } from './names.js';
import { showMessage, showPackage } from './package.js';
import { cancelSearch, findFacet, queryWords, search } from './search.js';

const listView = document.getElementById('list-view');
const packageView = document.getElementById('package-view');
const input = document.getElementById('search');
const groupFilter = document.getElementById('group');
const licenseFilter = document.getElementById('license');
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
  return { count: meta.count, rowAt, placeAt: (i) => i };
}

// What the list shows: the query and the filters, as the address holds them.
function listState() {
  return { q: input.value, group: groupFilter.value, license: licenseFilter.value };
}

function listAddress(state) {
  const params = new URLSearchParams();
  for (const key of ['q', 'group', 'license']) if (state[key]) params.set(key, state[key]);
  const text = params.toString();
  return text === '' ? '#' : `#?${text}`;
}

// The address of the list as it is now, replacing (typing) or adding (a
// filter chosen) a history entry.
function keepAddress(push) {
  const address = listAddress(listState());
  if (address === (location.hash || '#')) return;
  if (push) history.pushState(null, '', address);
  else history.replaceState(null, '', address);
}

let shownState = null; // the state the list shows, as listAddress gives it

function plural(count, one, many) {
  return `${count.toLocaleString('en')} ${count === 1 ? one : many}`;
}

function listStatus() {
  status.textContent = `${plural(meta.count, 'package', 'packages')}, by name.`;
}

// A group or licence named by a word of the query, offered as a filter:
// the search looks at names, descriptions and what packages provide.
function facetHint(state) {
  if (state.group || state.license) return null;
  for (const word of state.q.trim().split(/\s+/u)) {
    for (const [kind, label] of [['license', 'licence'], ['groups', 'group']]) {
      const entry = (meta.facets[kind] ?? []).find((e) => e[0].toLowerCase() === word.toLowerCase());
      if (entry) {
        const link = document.createElement('a');
        link.href = listAddress({ q: '', group: kind === 'groups' ? entry[0] : '', license: kind === 'license' ? entry[0] : '' });
        link.textContent = `the ${plural(entry[1], 'package', 'packages')} of the ${label} ${entry[0]}`;
        return link;
      }
    }
  }
  return null;
}

function onSearch() {
  const state = listState();
  const address = listAddress(state);
  if (address === shownState) return;
  shownState = address;
  if (queryWords(state.q).length === 0 && !state.group && !state.license) {
    cancelSearch();
    list.setSource(allPackages());
    listStatus();
    return;
  }
  status.textContent = 'Searching…';
  // The rows of one screen, and a few beyond, as the list draws them.
  search(state.q, state, Math.ceil(window.innerHeight / ROW_HEIGHT) + 5).then((matches) => {
    if (matches === undefined) return;
    if (matches === null) {
      list.setSource(allPackages());
      listStatus();
      return;
    }
    list.setSource(matchSource(matches, state));
    matchStatus(matches, state);
    performance.mark('pkgindex-search-done');
  }).catch((error) => searchFailed(error));
}

function searchFailed(error) {
  shownState = null;
  status.textContent = republished(error)
    ? 'The search stopped: the catalogue has been republished.'
    : `The search could not finish: ${error.message}`;
}

// How many packages match: all of them once every chunk of the search is
// read, or when known before; otherwise those found so far.
function matchStatus(matches, state) {
  const found = matches.places.length;
  if (matches.done || matches.total !== null) {
    const total = matches.done ? found : matches.total;
    status.textContent = `${plural(total, 'package matches', 'packages match')}.`;
  } else {
    status.textContent = `At least ${plural(found, 'package matches', 'packages match')} so far; ` +
      'more are looked for as the list is scrolled.';
  }
  const hint = facetHint(state);
  if (hint) status.append(' See also ', hint, '.');
}

// The list of a search's places found so far; at its end, it asks for the
// next chunks, as many as the rows it draws need.
function matchSource(matches, state) {
  const found = matches.places.length;
  const source = {
    count: found,
    size: matches.done ? found : matches.total ?? -1,
    rowAt: (j) => rowAt(matches.places[j]),
    placeAt: (j) => matches.places[j],
    more: null,
  };
  if (!matches.done) {
    let asked = false;
    source.more = (need) => {
      if (asked) return;
      asked = true;
      matches.more(need).then(() => {
        if (!matches.current || list.source !== source) return;
        list.grow(matchSource(matches, state));
        matchStatus(matches, state);
      }).catch((error) => {
        if (matches.current && list.source === source) searchFailed(error);
      });
    };
  }
  return source;
}

// The groups and licences, most common first, with their counts.
function fillFilters() {
  for (const [select, kind, all] of [[groupFilter, 'groups', 'All groups'], [licenseFilter, 'license', 'All licences']]) {
    const options = [new Option(all, '')];
    for (const [value, count] of meta.facets[kind] ?? []) {
      options.push(new Option(`${value} (${count.toLocaleString('en')})`, value));
    }
    select.replaceChildren(...options);
  }
}

// Sets the query and filters from the address, adding a filter the list
// does not name (from a link) as an option of its own.
function applyState(params) {
  input.value = params.get('q') ?? '';
  for (const [select, key, kind] of [[groupFilter, 'group', 'groups'], [licenseFilter, 'license', 'license']]) {
    const value = params.get(key) ?? '';
    if (value && ![...select.options].some((o) => o.value === value)) {
      select.append(new Option(findFacet(kind, value) ? value : `${value} (none)`, value));
    }
    select.value = value;
  }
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

function showListView(params) {
  applyState(params);
  onSearch();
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

async function showPackageView(name, place = null) {
  const fragment = location.hash;
  if (!listView.hidden) listScroll = window.scrollY;
  listView.hidden = true;
  packageView.hidden = false;
  window.scrollTo(0, 0);
  if (name === null && place === null) {
    showMessage(packageView, backLink(), 'No such package', 'This address does not name a package.');
    return;
  }
  try {
    if (place !== null) {
      if (place >= meta.count) {
        showMessage(packageView, backLink(), 'No such package', 'This address does not name a package.');
        return;
      }
      const record = await recordAt(place, null);
      // The package's own address from now on.
      history.replaceState(null, '', packageHref(record.v[0]));
      if (location.hash === packageHref(record.v[0])) showPackage(packageView, record, meta.columns, backLink());
      return;
    }
    place = await findPackage(name);
    if (place < 0) {
      showMessage(packageView, backLink(), 'No such package',
        `There is no package called “${shownName(name)}” in this index.`);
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
  if (fragment === '' || fragment.startsWith('?')) {
    showListView(new URLSearchParams(fragment.slice(1)));
    return;
  }
  if (/^@[0-9]{1,10}$/.test(fragment)) {
    showPackageView(null, Number(fragment.slice(1)));
    return;
  }
  showPackageView(decodeName(fragment));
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
  fillFilters();
  input.addEventListener('input', () => {
    keepAddress(false);
    onSearch();
  });
  for (const select of [groupFilter, licenseFilter]) {
    select.addEventListener('change', () => {
      keepAddress(true);
      onSearch();
    });
  }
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
  // The shards the list scrolls to, as it gets there.
  list.onMissing = (place) => {
    loadShard(Math.floor(place / meta.list_shard)).then(() => list.schedule(), republished);
  };
  list.setSource(allPackages());
  listStatus();
  shownState = '#';
  // Marks for the benchmark (bench/site_bench.py) to time the page by.
  performance.mark('pkgindex-first-list');
  route();
  window.pkgindexReady = true;
}

start();
