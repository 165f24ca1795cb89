// Search and filters, through the index pkgindex-site writes with the list
// (site/search_index.h says how): a query fetches the term file of each of
// its words and the posting files of the words that hold it, never the
// list. A package matches when every word of the query is part of one of
// its words (of its name, the start of its description or what it
// provides), in any case, and it is in the group and under the licence
// chosen. A query word of one letter or digit is looked for anywhere in
// these texts; one of another character alone matches that word.
//
// A long posting list is cut by place into chunks (meta.search_chunk
// packages each): the places are found chunk by chunk, in name order, and
// only as far as the list of results needs, so that a search's first rows
// cost the first chunks of its words, however many packages they hold.
import { loadPosting, loadPostingChunk, loadTerm, meta } from './data.js';

// Where a query is split: JavaScript's white space, controls and ASCII
// punctuation, as the index splits the texts.
const SEPARATORS = /[\s\x00-\x2f\x3a-\x40\x5b-\x60\x7b-\x7f]+/u;

// The words of a query, in lower case, each cut as the index cuts words.
export function queryWords(query) {
  return query.toLowerCase().split(SEPARATORS).filter((word) => word.length > 0)
    .map((word) => [...word].slice(0, meta.word_max).join(''));
}

// The term file of a word: its first two characters, folded (an ASCII
// character as itself, any other as the mark 0x01), as hexadecimal; null
// when meta.terms says there is no such file.
let terms = null;
function termKey(word) {
  const folded = [...word].map((c) => (c.codePointAt(0) < 0x80 ? c.codePointAt(0) : 1)).slice(0, 2);
  if (terms === null) terms = Uint8Array.from(atob(meta.terms), (c) => c.charCodeAt(0));
  const bit = folded.length === 1 ? folded[0] : 128 + 128 * folded[0] + folded[1];
  if ((terms[bit >> 3] & (1 << (bit & 7))) === 0) return null;
  return folded.map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The chunks of the catalogue: their size, how many there are, and the
// packages of each (the last may hold fewer).
function chunkSize() {
  return Math.max(1, meta.search_chunk ?? meta.count);
}

function chunkCount() {
  return Math.ceil(meta.count / chunkSize());
}

function chunkLength(chunk) {
  return Math.min(chunkSize(), meta.count - chunk * chunkSize());
}

// A list of places as the index refers to it: the places themselves, the
// number of the one posting file of a catalogue of one chunk, or
// { p: number, c: places in each chunk } for a list cut into chunks.
// Whether it has no place in `chunk`, known without a fetch:
function emptyIn(ref, chunk) {
  if (Array.isArray(ref)) {
    const first = chunk * chunkSize();
    const end = first + chunkLength(chunk);
    return !ref.some((place) => place >= first && place < end);
  }
  if (typeof ref === 'object' && ref !== null) return !(Array.isArray(ref.c) && ref.c[chunk] > 0);
  return false;
}

// Its places in `chunk`, as a bitmap from the chunk's first package.
async function chunkBits(ref, chunk) {
  const first = chunk * chunkSize();
  const length = chunkLength(chunk);
  if (typeof ref === 'object' && ref !== null && !Array.isArray(ref)) return loadPostingChunk(ref.p, chunk, length);
  const bits = new Uint8Array((length + 7) >> 3);
  if (Array.isArray(ref)) {
    for (const place of ref) {
      if (place >= first && place < first + length) bits[(place - first) >> 3] |= 1 << ((place - first) & 7);
    }
    return bits;
  }
  const whole = await loadPosting(ref);
  for (let i = 0; i < length; i++) {
    const place = first + i;
    if (whole[place >> 3] & (1 << (place & 7))) bits[i >> 3] |= 1 << (i & 7);
  }
  return bits;
}

// A part of a search: the packages of any of `refs`; `total`, how many,
// when known without reading them all (one list, or none).
function part(refs, total) {
  return { refs, total: refs.length === 0 ? 0 : refs.length === 1 ? total : null };
}

// The packages with a word that holds `word`; for a letter or a digit
// alone, those that hold it anywhere.
async function wordPart(word) {
  if ([...word].length === 1 && meta.characters && Object.hasOwn(meta.characters, word)) {
    const [count, ref] = meta.characters[word];
    return part([ref], count);
  }
  const key = termKey(word);
  const entries = key === null ? [] : await loadTerm(key);
  const single = [...word].length === 1;
  const refs = [];
  let total = 0;
  for (const [entry, count, ref] of entries) {
    const lower = entry.toLowerCase();
    if (single ? lower !== word : !lower.includes(word)) continue;
    refs.push(ref);
    total = count;
  }
  return part(refs, total);
}

async function partBits(one, chunk) {
  const bits = new Uint8Array((chunkLength(chunk) + 7) >> 3);
  const lists = one.refs.filter((ref) => !emptyIn(ref, chunk)).map((ref) => chunkBits(ref, chunk));
  for (const other of await Promise.all(lists)) {
    for (let i = 0; i < bits.length; i++) bits[i] |= other[i];
  }
  return bits;
}

export function findFacet(kind, value) {
  return (meta.facets[kind] ?? []).find((entry) => entry[0] === value) ?? null;
}

let generation = 0;

// The places a search has found so far, in name order, and the way to
// more. `total` is how many it will find, when known before every chunk
// is read (a search of one list); `done`, whether every chunk is read.
class Matches {
  constructor(parts, mine) {
    this.parts = parts;
    this.mine = mine;
    this.places = [];
    this.next = 0;
    this.chunks = chunkCount();
    this.total = parts.length === 1 ? parts[0].total : parts.some((one) => one.total === 0) ? 0 : null;
    this.running = null;
  }

  get done() {
    return this.next >= this.chunks;
  }

  get current() {
    return this.mine === generation;
  }

  // Reads the chunks in order until at least `need` places are found or
  // none is left; a chunk where some part has no place is passed over
  // without a fetch. Stops when another search has started.
  more(need) {
    if (this.running) return this.running.then(() => this.more(need));
    this.running = (async () => {
      while (!this.done && this.places.length < need && this.current) {
        const chunk = this.next;
        if (!this.parts.some((one) => one.refs.every((ref) => emptyIn(ref, chunk)))) {
          const bitmaps = await Promise.all(this.parts.map((one) => partBits(one, chunk)));
          if (!this.current) return;
          const bits = bitmaps[0];
          for (const other of bitmaps.slice(1)) {
            for (let i = 0; i < bits.length; i++) bits[i] &= other[i];
          }
          const first = chunk * chunkSize();
          for (let i = 0; i < bits.length; i++) {
            const b = bits[i];
            if (b === 0) continue;
            for (let j = 0; j < 8; j++) if (b & (1 << j)) this.places.push(first + i * 8 + j);
          }
        }
        this.next = chunk + 1;
      }
    })().finally(() => {
      this.running = null;
    });
    return this.running;
  }
}

// The search of `query` and `filters` ({ group, license }, each a value or
// ''), its first `need` places found (or all, when fewer): a Matches; null
// when nothing narrows the list. Resolves to undefined when another search
// started meanwhile.
export async function search(query, filters, need) {
  const mine = ++generation;
  const parts = queryWords(query).map(wordPart);
  for (const [kind, value] of [['groups', filters.group], ['license', filters.license]]) {
    if (!value) continue;
    const entry = findFacet(kind, value);
    parts.push(Promise.resolve(entry ? part([entry[2]], entry[1]) : part([], 0)));
  }
  if (parts.length === 0) return null;
  const matches = new Matches(await Promise.all(parts), mine);
  if (!matches.current) return undefined;
  await matches.more(need);
  return matches.current ? matches : undefined;
}

export function cancelSearch() {
  generation++;
}
