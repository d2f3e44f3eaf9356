import { Fragment } from 'react';
import { phrases } from '../rules/phrases.js';

// A Japanese text that breaks between its phrases only, so no word is split where it would fit
// on a line (a phrase longer than the line still breaks, see .phrased). A phrase with a blank
// inside ("QR を、") is kept whole, so its particle never starts a line.
export default function Phrased({ text }) {
  return (
    <span className="phrased">
      {phrases(text).map((phrase, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {/\s/.test(phrase.trim()) ? <span className="unbroken">{phrase}</span> : phrase}
        </Fragment>
      ))}
    </span>
  );
}
