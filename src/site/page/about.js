// About the index: how many packages, the SHA-512 of ps4.db, and the
// command that verifies the signatures when the repository has them.

function code(value) {
  const element = document.createElement('code');
  element.textContent = value;
  return element;
}

export function showAbout(paragraph, meta) {
  const count = Number(meta.count).toLocaleString('en');
  paragraph.replaceChildren(`${count} ${meta.count === 1 ? 'package' : 'packages'}. SHA-512 of ps4.db: `, code(meta.sha512), '.');
  if (meta.verify) paragraph.append(' Verify the signatures with ', code(meta.verify), '.');
}
