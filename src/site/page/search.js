// Search and filters, through the index pkgindex-site writes with the list
// (site/search_index.h says how): a query fetches the term file of each of
// its words and the posting files of the words that hold it, never the
// list. A package matches when every word of the query is part of one of
// its words (of its name, the start of its description or what it
// provides), in any case, and it is in the group and under the licence
// chosen. A query word of one letter or digit is looked for anywhere in
// these texts; one of another character alone matches that word. The result is a bitmap of places, in name order.
import { loadPosting, loadTerm, meta } from './data.js';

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

function bitmapOf(places) {
  const bits = new Uint8Array((meta.count + 7) >> 3);
  for (const place of places) if (place < meta.count) bits[place >> 3] |= 1 << (place & 7);
  return bits;
}

// The packages with a word that holds `word`; for a letter or a digit
// alone, those that hold it anywhere.
async function wordBitmap(word) {
  if ([...word].length === 1 && meta.characters && Object.hasOwn(meta.characters, word)) {
    const [count, ref] = meta.characters[word];
    return facetBitmap([word, count, ref]);
  }
  const key = termKey(word);
  const entries = key === null ? [] : await loadTerm(key);
  const single = [...word].length === 1;
  const bits = new Uint8Array((meta.count + 7) >> 3);
  const postings = [];
  for (const [entry, , ref] of entries) {
    const lower = entry.toLowerCase();
    if (single ? lower !== word : !lower.includes(word)) continue;
    if (Array.isArray(ref)) {
      for (const place of ref) if (place < meta.count) bits[place >> 3] |= 1 << (place & 7);
    } else {
      postings.push(loadPosting(ref));
    }
  }
  for (const other of await Promise.all(postings)) {
    for (let i = 0; i < bits.length; i++) bits[i] |= other[i];
  }
  return bits;
}

// The packages of a group's or a licence's entry in meta.facets.
export function facetBitmap(entry) {
  const ref = entry[2];
  return Array.isArray(ref) ? Promise.resolve(bitmapOf(ref)) : loadPosting(ref);
}

export function findFacet(kind, value) {
  return (meta.facets[kind] ?? []).find((entry) => entry[0] === value) ?? null;
}

let generation = 0;

// The places matching `query` and `filters` ({ group, license }, each a
// value or ''), in name order, as a Uint32Array; null when nothing narrows
// the list. Resolves to undefined when another search started meanwhile.
export async function search(query, filters) {
  const mine = ++generation;
  const parts = queryWords(query).map(wordBitmap);
  for (const [kind, value] of [['groups', filters.group], ['license', filters.license]]) {
    if (!value) continue;
    const entry = findFacet(kind, value);
    parts.push(entry ? facetBitmap(entry) : Promise.resolve(new Uint8Array((meta.count + 7) >> 3)));
  }
  if (parts.length === 0) return null;
  const bitmaps = await Promise.all(parts);
  if (mine !== generation) return undefined;
  const bits = bitmaps[0].slice();
  for (const other of bitmaps.slice(1)) {
    for (let i = 0; i < bits.length; i++) bits[i] &= other[i];
  }
  let total = 0;
  for (let i = 0; i < bits.length; i++) {
    let b = bits[i];
    while (b) {
      b &= b - 1;
      total++;
    }
  }
  const places = new Uint32Array(total);
  let n = 0;
  for (let i = 0; i < bits.length; i++) {
    const b = bits[i];
    if (b === 0) continue;
    for (let j = 0; j < 8; j++) if (b & (1 << j)) places[n++] = i * 8 + j;
  }
  return places;
}

export function cancelSearch() {
  generation++;
}
