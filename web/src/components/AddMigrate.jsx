import { useRef, useState } from 'react';
import Icon from './Icon.jsx';
import { A } from '../texts/add.js';

export default function AddMigrate({ sheet }) {
  const [dragging, setDragging] = useState(false);
  const depth = useRef(0);
  const input = useRef(null);

  return (
    <div
      className={`drop-zone migrate${dragging ? ' dragging' : ''}`}
      onDragEnter={(e) => {
        e.preventDefault();
        depth.current += 1;
        setDragging(true);
      }}
      onDragOver={(e) => e.preventDefault()}
      onDragLeave={() => {
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0) setDragging(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        depth.current = 0;
        setDragging(false);
        const file = e.dataTransfer?.files?.[0];
        if (file) sheet.importFile(file);
      }}
    >
      <p className="add-lead">{A.migrateLead}</p>
      <ul className="source-list">
        {A.sources.map(([name, detail]) => (
          <li key={name}>
            <span className="source-name">{name}</span>
            <span className="source-detail">{detail}</span>
          </li>
        ))}
      </ul>
      <input
        ref={input}
        type="file"
        hidden
        data-testid="import-file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) sheet.importFile(file);
        }}
      />
      <button type="button" className="button primary large" disabled={sheet.busy} onClick={() => input.current?.click()}>
        <Icon name="folder" size={16} />
        <span>{sheet.reading ? A.loading : A.chooseFile}</span>
      </button>
      <p className="add-foot">{A.dropNote}</p>
    </div>
  );
}
