// The page's header: the repository's title and its line about itself,
// how many packages, when the index was signed (or built), the ids of its
// signing keys, the SHA-512 of ps4.db, and, when the repository signs it,
// how to verify the signatures: for each public key published beside
// ps4.db (two while a key is replaced), its id, its text and the two full
// checks, pkgindex-sign's and minisign's. Every text and command can be
// copied with a button.
import { copyButton } from './copy.js';

// What the header says the site is, and the columns no package fills
// (meta.json's title and empty_columns), for the views to use.
export const site = { title: 'Package catalogue', emptyColumns: new Set() };

// The window's title: `part` (a package's name) first, then the site's.
export function pageTitle(part) {
  return part === undefined ? site.title : `${part} – ${site.title}`;
}

function code(value) {
  const element = document.createElement('code');
  element.textContent = value;
  return element;
}

function text(tag, value) {
  const element = document.createElement(tag);
  element.textContent = value;
  return element;
}

// `value` as one word of a POSIX shell.
function shellQuote(value) {
  return `'${value.replaceAll("'", "'\\''")}'`;
}

// The command that downloads the signed files beside this page.
function downloadCommand(signed) {
  const files = ['ps4.db', 'ps4.hash', 'ps4.flat', ...signed.map((file) => `${file}.minisig`)];
  const base = new URL('.', location.href).href;
  return `for f in ${files.join(' ')}; do curl -fsSO ${shellQuote(base)}"$f"; done`;
}

// A <code> of `value` and the button that copies it.
function copyable(value, what) {
  const shown = code(value);
  const box = document.createElement('span');
  box.className = 'copyable';
  box.append(shown, ' ', copyButton(value, what, shown));
  return box;
}

function keyEntry(key) {
  const item = document.createElement('li');
  const title = text('p', '');
  title.className = 'key';
  title.append('Key ', code(key.file), ', id ', code(key.id));
  const fields = document.createElement('dl');
  for (const [label, value, what] of [
    ['Public key', key.key, `the public key ${key.id}`],
    ['With pkgindex-sign', key.pkgindex_sign, `the pkgindex-sign command for key ${key.id}`],
    ['With minisign', key.minisign, `the minisign command for key ${key.id}`],
  ]) {
    const dd = document.createElement('dd');
    dd.append(copyable(value, what));
    fields.append(text('dt', label), dd);
  }
  item.append(title, fields);
  return item;
}

export function showVerify(section, verify) {
  if (!verify) {
    section.hidden = true;
    return;
  }
  const summary = text('summary', 'Verify the signatures');
  const where = text('p', '');
  where.append(
    'Take the public key from the repository’s history, the file of the same name committed in ',
    code('.pkgindex/'),
    ', never from this site: whoever could replace the index here could replace this page and its keys too. ',
    'Check that its id and text are the ones shown below, put it beside the downloaded files, and run either command in that folder.',
  );
  const download = text('p', 'Download the index and its signatures: ');
  download.append(copyable(downloadCommand(verify.signed), 'the download command'));
  const keys = document.createElement('ul');
  keys.className = 'keys';
  for (const key of verify.keys) keys.append(keyEntry(key));
  const parts = [summary, where, download];
  if (verify.keys.length > 1) {
    parts.push(text('p', 'More than one key is published while a key is being replaced: the index verifies with one of them.'));
  }
  parts.push(keys);
  section.replaceChildren(...parts);
  section.hidden = false;
}

// A time in seconds since 1970 as "2027-01-04 12:39 UTC", in a <time>.
function utcTime(seconds) {
  const date = new Date(seconds * 1000);
  if (Number.isNaN(date.getTime())) return text('span', 'at an unknown time');
  const element = text('time', `${date.toISOString().slice(0, 16).replace('T', ' ')} UTC`);
  element.dateTime = date.toISOString();
  return element;
}

// When the index was published, and how the page knows.
function published(meta) {
  const { time, from, key } = meta.published;
  if (from !== 'signature') return ['Built ', utcTime(time), ', the time of its ps4.db file (no signature gives one).'];
  return ['Signed ', utcTime(time), ', the time its signature gives', ...(key ? [', by key ', code(key)] : []), '.'];
}

// The keys' ids, but the one already named as the signature's.
function otherKeys(keys, signedBy) {
  const others = keys.filter((key) => key.id !== signedBy);
  if (others.length === 0) return null;
  const kind = others.length === 1 ? 'signing key' : 'signing keys';
  const line = text('p', others.length < keys.length ? `Also published: ${kind} ` : `S${kind.slice(1)}: `);
  others.forEach((key, n) => {
    if (n > 0) line.append(', ');
    line.append(code(key.id));
  });
  line.append('.');
  return line;
}

// The digest, folded: 128 digits would take a phone's first screen.
function showDigest(box, sha512) {
  box.replaceChildren(text('summary', 'SHA-512 of ps4.db'), copyable(sha512, 'the SHA-512 of ps4.db'));
  box.hidden = false;
}

// Fills the header from meta.json, and `site` for the views.
export function showAbout(about, meta) {
  site.title = meta.title ?? site.title;
  site.emptyColumns = new Set(meta.empty_columns ?? []);
  document.getElementById('home').textContent = site.title;
  document.title = pageTitle();
  const tagline = document.getElementById('tagline');
  tagline.textContent = meta.description ?? '';
  tagline.hidden = !meta.description;
  const count = Number(meta.count).toLocaleString('en');
  const facts = text('p', `${count} ${meta.count === 1 ? 'package' : 'packages'}. `);
  if (meta.published) facts.append(...published(meta));
  const parts = [facts];
  const signedBy = meta.published?.from === 'signature' ? meta.published.key : null;
  const keys = meta.verify?.keys?.length ? otherKeys(meta.verify.keys, signedBy) : null;
  if (keys) parts.push(keys);
  about.replaceChildren(...parts);
  showDigest(document.getElementById('digest'), meta.sha512);
}
