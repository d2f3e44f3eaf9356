// Stands in, at its exact height, for the rows of a windowed list that are not drawn.
export default function WindowSpacer({ height }) {
  if (!(height > 0)) return null;
  return <li className="window-spacer" role="presentation" aria-hidden="true" style={{ height }} />;
}
