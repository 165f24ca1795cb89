// Loading the catalogue's data files: meta.json first, then the list
// shards (name order, list_shard packages each) as they are needed, and a
// package's record shard when it is opened. Every file is fetched once.

const cache = new Map();

function fetchJSON(path) {
  if (!cache.has(path)) {
    const promise = fetch(path, { credentials: 'same-origin' }).then((response) => {
      if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
      return response.json();
    });
    // A failed fetch may be tried again later.
    promise.catch(() => cache.delete(path));
    cache.set(path, promise);
  }
  return cache.get(path);
}

export let meta = null;
// Loaded list shards, by number; each row is [name, version, upstream,
// start of the description, provides].
export const shards = [];

export async function loadMeta() {
  meta = await fetchJSON('data/meta.json');
  return meta;
}

export function shardCount() {
  return meta.shards.length;
}

export function loadShard(k) {
  return fetchJSON(`data/list-${k}.json`).then((rows) => {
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

// Package `i`'s full record: { v: values by column, d: depends, o:
// optional_depends, r: the names of its dependents }.
export async function recordAt(i) {
  const k = Math.floor(i / meta.record_shard);
  let shard = records.get(k);
  if (!shard) {
    const response = await fetch(`data/rec-${k}.json`, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(`data/rec-${k}.json: HTTP ${response.status}`);
    shard = await response.json();
    records.set(k, shard);
    if (records.size > 8) records.delete(records.keys().next().value);
  }
  return shard[i % meta.record_shard];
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
