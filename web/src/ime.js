// A key press that belongs to an input method's composition: the Enter that
// commits a candidate must not also run the field's action. WebKit reports
// such presses with isComposing, or only with keyCode 229.
export function isComposingKey(e) {
  return e.isComposing === true || e.keyCode === 229;
}
