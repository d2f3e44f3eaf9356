import { useRef } from 'react';
import Icon from './Icon.jsx';
import { useFileDrop } from '../hooks/useFileDrop.js';
import { A } from '../texts/add.js';

export default function AddMigrate({ sheet }) {
  const input = useRef(null);
  // A dropped file, the first one, is imported.
  const { dragging, zoneProps } = useFileDrop((files) => sheet.importFile(files[0]));

  return (
    <div className={`drop-zone migrate${dragging ? ' dragging' : ''}`} {...zoneProps}>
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
