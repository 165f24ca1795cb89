// About the index: how many packages, the SHA-512 of ps4.db, and, when the
// repository signs it, how to verify the signatures: for each public key
// published beside ps4.db (two while a key is replaced), its id, its text
// and the two full checks, pkgindex-sign's and minisign's.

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

function keyEntry(key) {
  const item = document.createElement('li');
  const title = text('p', '');
  title.className = 'key';
  title.append('Key ', code(key.file), ', id ', code(key.id));
  const fields = document.createElement('dl');
  fields.append(text('dt', 'Public key'), document.createElement('dd'));
  fields.lastChild.append(code(key.key));
  fields.append(text('dt', 'With pkgindex-sign'), document.createElement('dd'));
  fields.lastChild.append(code(key.pkgindex_sign));
  fields.append(text('dt', 'With minisign'), document.createElement('dd'));
  fields.lastChild.append(code(key.minisign));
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
  download.append(code(downloadCommand(verify.signed)));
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

export function showAbout(paragraph, meta) {
  const count = Number(meta.count).toLocaleString('en');
  paragraph.replaceChildren(`${count} ${meta.count === 1 ? 'package' : 'packages'}. SHA-512 of ps4.db: `, code(meta.sha512), '.');
}
