// Search: every word of the query must appear, in any case, in a package's
// name, the start of its description or what it provides. The shards are
// searched one at a time as they arrive, and the results shown as they
// grow; a new query stops the one before.
import { loadShard, shardCount, shards } from './data.js';

// The lower-case text searched, per shard, made once.
const haystacks = [];

function haystack(k) {
  if (!haystacks[k]) {
    haystacks[k] = shards[k].map((row) => `${row[0]}\n${row[3] ?? ''}\n${row[4] ?? ''}`.toLowerCase());
  }
  return haystacks[k];
}

export function terms(query) {
  return query.toLowerCase().split(/\s+/u).filter((term) => term.length > 0);
}

let generation = 0;

// Calls `update(places, finished)` with the places of the matches found so
// far, in name order, after each shard, until the last; nothing more once
// another search starts.
export async function search(query, listShard, update) {
  const mine = ++generation;
  const words = terms(query);
  const places = [];
  const count = shardCount();
  let last = performance.now();
  let shown = 0;
  for (let k = 0; k < count; k++) {
    if (!shards[k]) await loadShard(k);
    if (mine !== generation) return;
    const texts = haystack(k);
    for (let j = 0; j < texts.length; j++) {
      if (words.every((word) => texts[j].includes(word))) places.push(k * listShard + j);
    }
    // Results as they grow, from the first match on, but not a redraw per
    // shard.
    const now = performance.now();
    if (k === 0 || (places.length > 0 && shown === 0) || now - last > 50) {
      shown = places.length;
      update(places, false);
      last = now;
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (mine !== generation) return;
    }
  }
  update(places, true);
}

export function cancelSearch() {
  generation++;
}
