import { Fragment } from 'react';
import KeyCap from './KeyCap.jsx';

// Keys pressed together, one cap each with "+" between, the way GTK draws a shortcut.
export default function KeyCombo({ keys }) {
  return keys.map((key, i) => (
    <Fragment key={i}>
      {i > 0 && <span className="key-plus">+</span>}
      <KeyCap>{key}</KeyCap>
    </Fragment>
  ));
}
