// Small building blocks that every settings tab lays out the same way.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { readNumberEntry } from './format.js';

// A labelled row: the label on the left, the control and its explanation on
// the right.
export function Field({ label, desc, children }) {
  return (
    <div class="field">
      <div class="label">{label}</div>
      <div class="control">
        {children}
        {desc ? <div class="desc">{desc}</div> : null}
      </div>
    </div>
  );
}

export function Switch({ on, onToggle, label }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on ? 'true' : 'false'}
      aria-label={label}
      class={on ? 'switch on' : 'switch'}
      onClick={onToggle}
    />
  );
}

export function Tag({ ok, children }) {
  return <span class={ok ? 'tag ok' : 'tag off'}>{children}</span>;
}

// A number field bound to a value that may be a number or, for an entry that
// does not read as one, the entry's text. The field is written only when the
// bound value no longer matches what it shows, so typing "1e3" is not turned
// into "1000" under the user's cursor, while a value that the program
// normalised on saving (5 -> 20) shows at once.
export function NumberInput({ value, onValue, ...rest }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && !Object.is(readNumberEntry(el.value), value)) el.value = value === undefined || value === null ? '' : String(value);
  }, [value]);
  return <input ref={ref} type="number" onInput={(e) => onValue(readNumberEntry(e.currentTarget.value))} {...rest} />;
}
