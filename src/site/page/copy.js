// A button that copies a command or a digest: a real <button>, so that Tab
// reaches it and Enter or Space presses it, and a status beside it that
// says, visibly and to a screen reader, whether the text was copied.
// navigator.clipboard where the browser gives it (a secure origin);
// otherwise the older copy command over a selected, unseen text area.

const SHOWN_FOR = 4000; // ms the confirmation stays

function copyBySelection(value) {
  const area = document.createElement('textarea');
  area.value = value;
  area.readOnly = true;
  area.className = 'copy-source';
  area.setAttribute('aria-hidden', 'true');
  area.tabIndex = -1;
  document.body.append(area);
  const focused = document.activeElement;
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  focused?.focus({ preventScroll: true });
  return copied;
}

async function copyText(value) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(value);
      return true;
    } catch {
      // Refused (no permission, no focus): the older way may still work.
    }
  }
  return copyBySelection(value);
}

// Selects the text of `element`, for the reader to copy by hand.
function selectText(element) {
  const range = document.createRange();
  range.selectNodeContents(element);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

// A button that copies `value`, named "Copy `what`" for assistive
// technology, with its status; `shown` is the element that shows the
// value, selected when nothing could be copied.
export function copyButton(value, what, shown) {
  const box = document.createElement('span');
  box.className = 'copy';
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = 'Copy';
  button.setAttribute('aria-label', `Copy ${what}`);
  const status = document.createElement('span');
  status.className = 'copied';
  status.setAttribute('role', 'status');
  let timer = 0;
  button.addEventListener('click', async () => {
    const copied = await copyText(value);
    if (!copied && shown) selectText(shown);
    status.textContent = copied ? 'Copied' : 'Not copied: the text is selected, press Ctrl+C';
    box.classList.toggle('failed', !copied);
    clearTimeout(timer);
    timer = setTimeout(() => {
      status.textContent = '';
    }, SHOWN_FOR);
  });
  box.append(button, status);
  return box;
}
