import { useEffect, useState } from 'react';
import ColorSwatches from './ColorSwatches.jsx';
import { client } from '../client.js';
import { colorValue } from '../rules/palette.js';
import { E } from '../texts/accountSheets.js';

// The symbol icons in the form's colour; an answer for a colour no longer chosen, or
// arriving after the panel closed, is dropped.
export default function SymbolPanel({ color, onColor, onPick, onClose, onError }) {
  const [previews, setPreviews] = useState([]);
  const hex = colorValue(color);

  useEffect(() => {
    let current = true;
    client
      .symbolIcons(hex)
      .then((list) => {
        if (current) setPreviews(Array.isArray(list) ? list : []);
      })
      .catch((e) => {
        if (current) onError(e);
      });
    return () => {
      current = false;
    };
  }, [hex, onError]);

  return (
    <div className="symbol-panel">
      <div className="symbol-panel-top">
        <ColorSwatches value={color} onChange={onColor} label={E.color} />
        <button type="button" className="text-button" onClick={onClose}>
          {E.close}
        </button>
      </div>
      <div className="symbol-grid" role="group" aria-label={E.symbols}>
        {previews.map((p) => (
          <button
            key={p.symbol}
            type="button"
            className="symbol-button"
            title={p.symbol}
            aria-label={p.symbol}
            onClick={() => onPick(p.symbol, hex)}
          >
            <img src={p.url} alt="" width={36} height={36} draggable={false} />
          </button>
        ))}
      </div>
    </div>
  );
}
