// Option lists as a choice shows them: values as texts. A stored value outside the list
// is shown as it is, so that the choice never claims a value the core does not hold.
export function optionsOf(list, current) {
  const options = list.map(([value, label]) => [String(value), label]);
  if (current != null && !options.some(([v]) => v === String(current))) {
    options.push([String(current), String(current)]);
  }
  return options;
}
