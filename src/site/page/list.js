// The list of packages: only the rows on screen (and a few around them) are
// in the document, each at its place in a list as tall as all of them, so
// that 100,000 packages scroll like ten. Rows come from a source: a count,
// the row at each place (undefined while its shard loads) and that row's
// place in the whole catalogue; a search's source may also give the size
// it will have (-1: not known yet) and a way to more rows, asked for when
// the rows drawn reach its end. Each row says its place and the list's
// size (aria-posinset, aria-setsize), since a screen reader counts only the
// rows in the document.
import { encodeName, shownName } from './names.js';

export const ROW_HEIGHT = 60; // px; site.css gives .packages li the same

// What a package's upstream number is, as the manifest documents it.
export const UPSTREAM_MEANS = 'the whole number that the package’s manifest gives beside its version, in its ' +
  '“upstream” field';

export function packageHref(name) {
  return '#' + encodeName(name);
}

function text(tag, className, value) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  element.textContent = value;
  return element;
}

// A name cut short in the list is reached by its place.
function rowElement(row, place) {
  const li = document.createElement('li');
  const link = document.createElement('a');
  link.href = row[4] === 1 ? `#@${place}` : packageHref(row[0]);
  const head = document.createElement('span');
  head.className = 'head';
  head.append(text('bdi', 'name', row[4] === 1 ? `${shownName(row[0])}…` : shownName(row[0])));
  if (row[1]) head.append(' ', text('bdi', 'version', row[1]));
  if (row[2]) {
    const upstream = text('span', 'upstream', `upstream ${row[2]}`);
    upstream.title = `Upstream number: ${UPSTREAM_MEANS}`;
    head.append(' ', upstream);
  }
  link.append(head, text('bdi', 'desc', row[3] ?? ''));
  li.append(link);
  return li;
}

export class VirtualList {
  constructor(ul) {
    this.ul = ul;
    this.source = { count: 0, rowAt: () => undefined, placeAt: (i) => i };
    this.items = new Map(); // place -> li, for the places on screen
    this.pending = false;
    this.onMissing = null; // called with a place whose row is not loaded
    const schedule = () => this.schedule();
    window.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    ul.addEventListener('keydown', (event) => this.onKey(event));
  }

  setSource(source) {
    this.source = source;
    this.ul.style.height = `${source.count * ROW_HEIGHT}px`;
    this.ul.replaceChildren();
    this.items.clear();
    this.render();
  }

  // The same list with more rows at its end: those drawn stay.
  grow(source) {
    this.source = source;
    this.ul.style.height = `${source.count * ROW_HEIGHT}px`;
    for (const li of this.items.values()) li.setAttribute('aria-setsize', String(source.size ?? source.count));
    this.schedule();
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.render();
    });
  }

  // The rows to draw, and the last the screen would show were the list
  // long enough.
  visibleRange() {
    const top = this.ul.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(-top / ROW_HEIGHT) - 5);
    const wanted = Math.ceil((window.innerHeight - top) / ROW_HEIGHT) + 5;
    const last = Math.min(this.source.count, wanted);
    return [first, Math.max(first, last), wanted];
  }

  // Puts the rows of the visible range in place, keeping those already
  // there (and so the keyboard focus), in document order.
  render() {
    if (this.ul.closest('[hidden]')) return;
    const [first, last, wanted] = this.visibleRange();
    for (const [place, li] of this.items) {
      const stale = li.dataset.loading === '1' && this.source.rowAt(place) !== undefined;
      if (place < first || place >= last || stale) {
        li.remove();
        this.items.delete(place);
      }
    }
    let before = null;
    const missing = [];
    for (let place = first; place < last; place++) {
      const existing = this.items.get(place);
      if (existing) {
        before = existing;
        continue;
      }
      const row = this.source.rowAt(place);
      let li;
      if (row === undefined) {
        li = text('li', 'loading', 'Loading…');
        li.dataset.loading = '1';
        missing.push(place);
      } else {
        li = rowElement(row, this.source.placeAt(place));
      }
      li.dataset.place = String(place);
      li.setAttribute('aria-posinset', String(place + 1));
      li.setAttribute('aria-setsize', String(this.source.size ?? this.source.count));
      li.style.top = `${place * ROW_HEIGHT}px`;
      if (before) before.after(li);
      else this.ul.prepend(li);
      this.items.set(place, li);
      before = li;
    }
    // Each row's shard: the rows of a search are anywhere in the list.
    if (this.onMissing) for (const place of missing) this.onMissing(this.source.placeAt(place));
    if (this.source.more && wanted > this.source.count) this.source.more(wanted);
  }

  // Up and down move between rows, Home and End to the first and last.
  onKey(event) {
    const li = event.target.closest('li');
    if (!li) return;
    const place = Number(li.dataset.place);
    const moves = { ArrowDown: place + 1, ArrowUp: place - 1, Home: 0, End: this.source.count - 1 };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const target = moves[event.key];
    if (target < 0) {
      document.getElementById('search').focus();
      return;
    }
    this.focusRow(Math.min(target, this.source.count - 1));
  }

  focusRow(place) {
    if (place < 0 || place >= this.source.count) return;
    const top = this.ul.getBoundingClientRect().top + window.scrollY + place * ROW_HEIGHT;
    if (top < window.scrollY || top + ROW_HEIGHT > window.scrollY + window.innerHeight) {
      window.scrollTo(0, Math.max(0, top - window.innerHeight / 2));
    }
    this.render();
    this.items.get(place)?.querySelector('a')?.focus();
  }
}
