// Loading the catalogue's data files: meta.json first, then the list
// shards (name order, list_shard packages each) as they are needed, and a
// package's record shard when it is opened. Every file is fetched once.
//
// meta.json names the build, and every shard lives in the build's own
// folder (data/BUILD/), so the files a page reads all come from one
// ps4.db. When the catalogue is republished under an open page, its next
// shard is not found there: that, or a record that is not the one asked
// for, is a Republished error, and nothing of it is shown.

const cache = new Map();

export class Republished extends Error {
  constructor(detail) {
    super(`the catalogue has been republished since this page was opened (${detail})`);
    this.name = 'Republished';
  }
}

// A shard's fetch that failed: a 404 in the build's folder means the build
// is gone, when meta.json (asked again, past any cache) names another.
async function shardMissing(path, response) {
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
  }
  throw new Error(`${path}: HTTP ${response.status}`);
}

// Always asked of the server (a 304 when unchanged, with 'no-cache'): a
// cached meta.json would name a build the host no longer has.
function fetchMeta(cache = 'no-cache') {
  return fetch('data/meta.json', { credentials: 'same-origin', cache }).then((response) => {
    if (!response.ok) throw new Error(`data/meta.json: HTTP ${response.status}`);
    return response.json();
  });
}

function fetchShard(name) {
  const path = `data/${meta.build}/${name}`;
  return fetch(path, { credentials: 'same-origin' }).then((response) => {
    if (!response.ok) return shardMissing(path, response);
    return response.json();
  });
}

function fetchJSON(name) {
  if (!cache.has(name)) {
    const promise = fetchShard(name);
    // A failed fetch may be tried again later.
    promise.catch(() => cache.delete(name));
    cache.set(name, promise);
  }
  return cache.get(name);
}

export let meta = null;
// Loaded list shards, by number; each row is [name, version, upstream,
// start of the description, provides].
export const shards = [];

export async function loadMeta() {
  meta = await fetchMeta();
  return meta;
}

export function shardCount() {
  return meta.shards.length;
}

export function loadShard(k) {
  return fetchJSON(`list-${k}.json`).then((rows) => {
    shards[k] = rows;
    return rows;
  });
}

// The list row of package `i` in name order, or undefined while its shard
// is not loaded.
export function rowAt(i) {
  const shard = shards[Math.floor(i / meta.list_shard)];
  return shard ? shard[i % meta.list_shard] : undefined;
}

// Names are sorted by their UTF-8 bytes, which is the order of their code
// points (JavaScript's own comparison orders UTF-16 units).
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

// The place of the first package called `name`, or -1.
export async function findPackage(name) {
  const list = meta.shards;
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (compareNames(list[mid][1], name) < 0) low = mid + 1;
    else high = mid;
  }
  if (low === list.length || compareNames(list[low][0], name) > 0) return -1;
  const rows = await loadShard(low);
  const at = rows.findIndex((row) => row[0] === name);
  return at < 0 ? -1 : low * meta.list_shard + at;
}

// A few record shards stay in memory; the rest are fetched again (the
// browser's cache keeps them).
const records = new Map();

// The full record of package `i`, called `name`: { v: values by column,
// d: depends, o: optional_depends, r: the names of its dependents }. A
// record of another name is never given.
export async function recordAt(i, name) {
  const k = Math.floor(i / meta.record_shard);
  let shard = records.get(k);
  if (!shard) {
    shard = await fetchShard(`rec-${k}.json`);
    records.set(k, shard);
    if (records.size > 8) records.delete(records.keys().next().value);
  }
  const record = shard[i % meta.record_shard];
  if (!record || !Array.isArray(record.v) || record.v[0] !== name) {
    records.delete(k);
    throw new Republished(`the record at the place of “${name}” is another package's`);
  }
  return record;
}

// Loads every list shard, in order, a few at a time; `done(k)` after each.
export async function loadAll(done) {
  const count = shardCount();
  let next = 0;
  async function worker() {
    while (next < count) {
      const k = next++;
      await loadShard(k);
      done(k);
    }
  }
  await Promise.all([worker(), worker()]);
}
