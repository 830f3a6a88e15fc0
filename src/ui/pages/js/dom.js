// Small DOM helpers. Texts always go in as plain text, never as markup.

export const $ = (id) => document.getElementById(id);

export function setText(el, text) {
  el.textContent = text == null ? '' : String(text);
}

// Shows or hides an element through its hidden attribute only.
export function show(el, visible) {
  el.hidden = !visible;
}

// Creates an element with an optional class list and plain text.
export function make(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}
