// A package's name in the page: a string whose lone surrogates U+DC80 to
// U+DCFF stand for bytes of the stored name that are not UTF-8
// (pkgindex-site's name keys). Shown, each is \xNN; in a permalink, each is
// the byte itself, percent-encoded, so that two names that differ only
// there have two addresses.

function isByte(code) {
  return code >= 0xdc80 && code <= 0xdcff;
}

function hex(byte) {
  return byte.toString(16).padStart(2, '0');
}

// The name as text to show.
export function shownName(name) {
  let out = '';
  for (const c of name) {
    const code = c.codePointAt(0);
    out += isByte(code) ? `\\x${hex(code - 0xdc00)}` : c;
  }
  return out;
}

// The name percent-encoded for an address.
export function encodeName(name) {
  let out = '';
  for (const c of name) {
    const code = c.codePointAt(0);
    out += isByte(code) ? `%${hex(code - 0xdc00).toUpperCase()}` : encodeURIComponent(c);
  }
  return out;
}

// The length of the well-formed UTF-8 sequence at bytes[at], or 0: the
// same rules as pkgindex's (no overlong forms, no surrogates, nothing past
// U+10FFFF).
function sequenceLength(bytes, at) {
  const b0 = bytes[at];
  const tail = (i) => at + i < bytes.length && (bytes[at + i] & 0xc0) === 0x80;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xc2 && b0 <= 0xdf) return tail(1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    if (!tail(1) || !tail(2)) return 0;
    const b1 = bytes[at + 1];
    if (b0 === 0xe0 && b1 < 0xa0) return 0;
    if (b0 === 0xed && b1 >= 0xa0) return 0;
    return 3;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    const b1 = bytes[at + 1];
    if (b0 === 0xf0 && b1 < 0x90) return 0;
    if (b0 === 0xf4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The name of an address's fragment (percent-encoded bytes), or null when
// it is not one (a malformed escape).
export function decodeName(fragment) {
  const bytes = [];
  const encoder = new TextEncoder();
  for (let i = 0; i < fragment.length;) {
    if (fragment[i] === '%') {
      const pair = fragment.slice(i + 1, i + 3);
      if (!/^[0-9a-fA-F]{2}$/.test(pair)) return null;
      bytes.push(parseInt(pair, 16));
      i += 3;
      continue;
    }
    const c = String.fromCodePoint(fragment.codePointAt(i));
    bytes.push(...encoder.encode(c));
    i += c.length;
  }
  const decoder = new TextDecoder();
  let name = '';
  for (let at = 0; at < bytes.length;) {
    const length = sequenceLength(bytes, at);
    if (length === 0) {
      name += String.fromCharCode(0xdc00 + bytes[at]);
      at += 1;
    } else {
      name += decoder.decode(new Uint8Array(bytes.slice(at, at + length)));
      at += length;
    }
  }
  return name;
}
