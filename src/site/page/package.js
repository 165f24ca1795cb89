// A package's view: every stored value (but the columns no package in the
// index fills), the url a link only when it is http or https, each group
// and licence a link to the list of its packages, each dependency a link
// to the packages that satisfy it or marked as not in this index, and the
// packages that depend on this one. An empty value reads "none". Every
// text is set as text.
import { pageTitle, site } from './about.js';
import { copyButton } from './copy.js';
import { packageHref, UPSTREAM_MEANS } from './list.js';
import { shownName } from './names.js';

const LABELS = {
  name: 'Name', version: 'Version', upstream: 'Upstream number', description: 'Description', groups: 'Groups',
  url: 'Home page', license: 'Licence', depends: 'Depends on', optional_depends: 'Optionally depends on',
  provides: 'Provides', conflicts: 'Conflicts with', replaces: 'Replaces', checksum: 'Checksum',
};
const LISTS = new Set(['groups', 'license', 'provides', 'conflicts', 'replaces']);
// Past this many, the packages that depend on this one wait for a click.
const SHOWN_DEPENDENTS = 200;

function text(tag, value, className) {
  const element = document.createElement(tag);
  element.textContent = value;
  if (className) element.className = className;
  return element;
}

const none = () => text('span', 'none', 'none');

function packageLink(name) {
  const link = document.createElement('a');
  link.href = packageHref(name);
  link.append(text('bdi', shownName(name)));
  return link;
}

// A group or a licence: a link to the list of its packages.
function filterLink(key, value) {
  const link = document.createElement('a');
  link.href = `#?${new URLSearchParams({ [key]: value })}`;
  link.append(text('bdi', value));
  return link;
}

function webLink(value) {
  let url = null;
  try {
    url = new URL(value);
  } catch {
    url = null;
  }
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) return text('bdi', value);
  const link = document.createElement('a');
  link.href = url.href;
  link.rel = 'nofollow noopener ugc';
  link.append(text('bdi', value));
  return link;
}

function itemList(items, make) {
  const ul = document.createElement('ul');
  ul.className = 'items';
  for (const item of items) {
    const li = document.createElement('li');
    li.append(make(item));
    ul.append(li);
  }
  return ul;
}

// [entry, targets, more, through provides]
function dependency([entry, targets, more, provided]) {
  const span = document.createElement('span');
  if (targets.length === 0) {
    // Said in words, not by colour alone: a screen reader reads it too.
    span.append(text('bdi', entry), ' ', text('span', 'not in this index', 'missing'));
    return span;
  }
  if (!provided && targets.length === 1) {
    const link = packageLink(targets[0]);
    link.replaceChildren(text('bdi', entry));
    span.append(link);
    return span;
  }
  span.append(text('bdi', entry), provided ? ' (provided by ' : ' (');
  targets.forEach((target, n) => {
    if (n > 0) span.append(', ');
    span.append(packageLink(target));
  });
  if (more > 0) span.append(` and ${more} more`);
  span.append(')');
  return span;
}

// A package's dependencies, and how many more it lists than the page resolves.
function dependencies(list, more = 0) {
  if (list.length === 0) return none();
  const ul = itemList(list, dependency);
  if (more === 0) return ul;
  const box = document.createElement('div');
  box.append(ul, text('p', `and ${more.toLocaleString('en')} more, not listed`));
  return box;
}

function dependents(names, more) {
  const box = document.createElement('div');
  if (more > 0) {
    box.append(itemList(names, packageLink), text('p', `and ${more.toLocaleString('en')} more, not listed`));
    return box;
  }
  const shown = names.slice(0, SHOWN_DEPENDENTS);
  box.append(itemList(shown, packageLink));
  if (names.length > shown.length) {
    const button = text('button', `Show all ${names.length}`);
    button.type = 'button';
    button.addEventListener('click', () => {
      box.replaceChildren(itemList(names, packageLink));
      box.querySelector('a')?.focus();
    });
    box.append(button);
  }
  return box;
}

function value(column, stored, record) {
  if (stored === null || stored === '') return none();
  if (column === 'url') return webLink(stored);
  if (column === 'depends') return dependencies(record.d, record.dm);
  if (column === 'optional_depends') return dependencies(record.o, record.om);
  if (LISTS.has(column)) {
    const filter = { groups: 'group', license: 'license' }[column];
    const make = filter ? (item) => (item.trim() ? filterLink(filter, item.trim()) : text('bdi', item)) : (item) => text('bdi', item);
    return itemList(stored.split(','), make);
  }
  if (column === 'upstream') {
    const box = document.createElement('span');
    const means = UPSTREAM_MEANS[0].toUpperCase() + UPSTREAM_MEANS.slice(1);
    box.append(text('bdi', stored), text('span', `${means}.`, 'note'));
    return box;
  }
  if (column === 'checksum') {
    const shown = text('bdi', stored, 'code');
    const box = document.createElement('span');
    box.append(shown, ' ', copyButton(stored, 'the checksum', shown));
    return box;
  }
  return text('bdi', stored, column === 'description' ? 'long' : '');
}

// Fills `article` with the view of `record`.
export function showPackage(article, record, columns, backLink) {
  const name = record.v[0];
  const heading = text('h1', '');
  heading.append(text('bdi', shownName(name)));
  heading.tabIndex = -1;
  heading.id = 'package-heading';
  const fields = document.createElement('dl');
  columns.forEach((column, i) => {
    if (i === 0 || site.emptyColumns.has(column)) return;
    fields.append(text('dt', LABELS[column] ?? column));
    const dd = document.createElement('dd');
    dd.append(value(column, record.v[i], record));
    fields.append(dd);
  });
  fields.append(text('dt', 'Required by'));
  const required = document.createElement('dd');
  required.append(record.r.length ? dependents(record.r, record.rn ?? 0) : text('span', 'nothing in this index', 'none'));
  fields.append(required);
  article.setAttribute('aria-labelledby', 'package-heading');
  article.replaceChildren(backLink, heading, fields);
  document.title = pageTitle(shownName(name));
  heading.focus();
}

// What the view says when there is no such package, or it cannot load.
export function showMessage(article, backLink, title, message) {
  const heading = text('h1', title);
  heading.tabIndex = -1;
  heading.id = 'package-heading';
  article.setAttribute('aria-labelledby', 'package-heading');
  article.replaceChildren(backLink, heading, text('p', message));
  document.title = pageTitle(title);
  heading.focus();
}
