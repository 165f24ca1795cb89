// Loading the catalogue's data files: meta.json first, then the list
// shards (name order, list_shard packages each) as the rows come on
// screen, a name directory file and a list shard to find a permalink's
// package, its record shard when it is opened, and the search's term and
// posting files for the words of a query (a long list's chunks one after
// another, as the list of results needs more rows). Nothing is loaded in
// the background.
//
// meta.json names the build, and every other file lives in the build's own
// folder (data/BUILD/), so the files a page reads all come from one
// ps4.db. When the catalogue is republished under an open page, its next
// file is not found there: that, or a record that is not the one asked
// for, is a Republished error, and nothing of it is shown.

const cache = new Map();

export class Republished extends Error {
  constructor(detail) {
    super(`the catalogue has been republished since this page was opened (${detail})`);
    this.name = 'Republished';
  }
}

// A file's fetch that failed: a 404 in the build's folder means the build
// is gone, when meta.json (asked again, past any cache) names another.
// With `absentOk`, a 404 in a build still current is no such file: null.
async function fileMissing(path, response, absentOk) {
  if (response.status === 404) {
    let current = null;
    try {
      // Past the cache altogether: a validator of whole seconds can pass
      // off the old meta.json as current. The answer replaces the cached
      // one, so that a reload starts from the new build.
      current = await fetchMeta('reload');
    } catch {
      current = null;
    }
    if (current === null || current.build !== meta.build) throw new Republished(`${path} is gone`);
    if (absentOk) return null;
  }
  throw new Error(`${path}: HTTP ${response.status}`);
}

// Always asked of the server (a 304 when unchanged, with 'no-cache'): a
// cached meta.json would name a build the host no longer has.
function fetchMeta(cacheMode = 'no-cache') {
  return fetch('data/meta.json', { credentials: 'same-origin', cache: cacheMode }).then((response) => {
    if (!response.ok) throw new Error(`data/meta.json: HTTP ${response.status}`);
    return response.json();
  });
}

function fetchFile(name, { binary = false, absentOk = false } = {}) {
  const path = `data/${meta.build}/${name}`;
  return fetch(path, { credentials: 'same-origin' }).then((response) => {
    if (!response.ok) return fileMissing(path, response, absentOk);
    return binary ? response.arrayBuffer().then((buffer) => new Uint8Array(buffer)) : response.json();
  });
}

// Each file is fetched once while it is kept; the list shards are kept up
// to a bound, the least recently used let go first.
const KEPT_LIST_SHARDS = 400;

function fetchOnce(name, options) {
  if (cache.has(name)) {
    const promise = cache.get(name);
    cache.delete(name);
    cache.set(name, promise);
    return promise;
  }
  const promise = fetchFile(name, options);
  // A failed fetch may be tried again later.
  promise.catch(() => cache.delete(name));
  cache.set(name, promise);
  return promise;
}

export let meta = null;
// Loaded list shards, by number; each row is [name, version, upstream,
// start of the description, whether the name is cut short], each text cut.
export const shards = new Map();

export async function loadMeta() {
  meta = await fetchMeta();
  return meta;
}

export function loadShard(k) {
  if (shards.has(k)) return Promise.resolve(shards.get(k));
  return fetchOnce(`list-${k}.json`).then((rows) => {
    shards.set(k, rows);
    if (shards.size > KEPT_LIST_SHARDS) {
      const oldest = shards.keys().next().value;
      shards.delete(oldest);
      cache.delete(`list-${oldest}.json`);
    }
    return rows;
  });
}

// The list row of package `i` in name order, or undefined while its shard
// is not loaded.
export function rowAt(i) {
  const shard = shards.get(Math.floor(i / meta.list_shard));
  return shard ? shard[i % meta.list_shard] : undefined;
}

// Names are sorted by their code points (JavaScript's own comparison
// orders UTF-16 units); a byte of a name that is not UTF-8 is a lone
// surrogate, U+DC80 to U+DCFF, which sorts as its code point.
export function compareNames(a, b) {
  let i = 0;
  while (i < a.length && i < b.length) {
    const x = a.codePointAt(i);
    const y = b.codePointAt(i);
    if (x !== y) return x < y ? -1 : 1;
    i += x > 0xffff ? 2 : 1;
  }
  if (i < a.length) return 1;
  return i < b.length ? -1 : 0;
}

// The last entry of `heads` ([name, cut]) at or before `name`; a cut head
// is the start of its name, so the one before it is looked at too.
function lastAtOrBefore(heads, name) {
  let low = 0;
  let high = heads.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (compareNames(heads[mid][0], name) <= 0) low = mid + 1;
    else high = mid;
  }
  const found = [];
  for (let k = low - 1; k >= 0; k--) {
    found.push(k);
    if (!(heads[k][1] === 1 && name.startsWith(heads[k][0]))) break;
  }
  return found;
}

// The place of the first package called `name`, or -1.
export async function findPackage(name) {
  for (const j of lastAtOrBefore(meta.dir, name)) {
    const dir = await fetchOnce(`dir-${j}.json`);
    for (const k of lastAtOrBefore(dir, name)) {
      const list = j * meta.dir_shard + k;
      const rows = await loadShard(list);
      for (let at = 0; at < rows.length; at++) {
        const [shown, , , , cut] = rows[at];
        const place = list * meta.list_shard + at;
        if (shown === name) return place;
        if (cut === 1 && name.startsWith(shown)) {
          const record = await recordAt(place, null);
          if (record.v[0] === name) return place;
        }
      }
    }
  }
  return -1;
}

// A few record shards stay in memory; the rest are fetched again (the
// browser's cache keeps them).
const records = new Map();

// The full record of package `i`, called `name` (null: whatever its
// name): { v: values by column, d: depends, o: optional_depends, r: the
// names of its dependents, rn: how many more }. A record of another name
// is never given.
export async function recordAt(i, name) {
  const k = Math.floor(i / meta.record_shard);
  let shard = records.get(k);
  if (!shard) {
    shard = await fetchFile(`rec-${k}.json`);
    records.set(k, shard);
    if (records.size > 8) records.delete(records.keys().next().value);
  }
  const record = shard[i % meta.record_shard];
  if (!record || !Array.isArray(record.v) || (name !== null && record.v[0] !== name)) {
    records.delete(k);
    throw new Republished(`the record at the place of “${name}” is another package's`);
  }
  return record;
}

// A search term file ([word, packages, places or posting number] each),
// or [] when no word has the term.
export function loadTerm(key) {
  return fetchOnce(`t-${key}.json`, { absentOk: true }).then((entries) => entries ?? []);
}

// The places of a posting file, as a bitmap of meta.count bits.
export function loadPosting(number) {
  return fetchOnce(`p-${number}.bin`, { binary: true }).then((bytes) => decodePlaces(bytes, meta.count));
}

// The places of chunk `chunk` of a chunked posting list (`length`
// packages from chunk × meta.search_chunk on), as a bitmap of `length`
// bits from there.
export function loadPostingChunk(number, chunk, length) {
  return fetchOnce(`p-${number}-${chunk}.bin`, { binary: true }).then((bytes) => decodePlaces(bytes, length));
}

// A posting file's places (site/search_index.h: the gaps, or a bitmap) as
// a bitmap.
export function decodePlaces(bytes, count) {
  const bits = new Uint8Array((count + 7) >> 3);
  if (bytes[0] === 1) {
    bits.set(bytes.subarray(1, 1 + bits.length));
    return bits;
  }
  let place = 0;
  let first = true;
  let at = 1;
  while (at < bytes.length) {
    let value = 0;
    let shift = 0;
    let byte;
    do {
      byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      shift += 7;
    } while (byte & 0x80 && at < bytes.length);
    place = first ? value : place + value;
    first = false;
    if (place < count) bits[place >> 3] |= 1 << (place & 7);
  }
  return bits;
}
