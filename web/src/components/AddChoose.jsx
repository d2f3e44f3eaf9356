import { useEffect } from 'react';
import AddChoice from './AddChoice.jsx';
import { useFileDrop } from '../hooks/useFileDrop.js';
import { pickFile } from '../rules/addSheet.js';
import { A } from '../texts/add.js';

// The first step: the five sources, a drop zone for files, and pasting.
export default function AddChoose({ sheet, openImage }) {
  const { dragging, zoneProps } = useFileDrop((files) => {
    const picked = pickFile(files);
    if (!picked) return;
    if (picked.kind === 'image') sheet.scanImage(picked.file);
    else sheet.importFile(picked.file);
  });

  // ⌘V on this step: a pasted picture is scanned, else the text read as a link.
  useEffect(() => {
    const onPaste = (e) => {
      const data = e.clipboardData;
      if (!data) return;
      const picture = Array.from(data.files ?? []).find((f) => f.type.startsWith('image/'));
      if (picture) {
        e.preventDefault();
        sheet.scanImage(picture);
        return;
      }
      const text = data.getData('text/plain');
      if (text) {
        e.preventDefault();
        sheet.parseText(text);
      }
    };
    document.addEventListener('paste', onPaste);
    return () => document.removeEventListener('paste', onPaste);
  }, [sheet.scanImage, sheet.parseText]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className={`drop-zone${dragging ? ' dragging' : ''}`} {...zoneProps}>
      <div className="add-choices">
        <AddChoice
          icon="scan"
          emphasised
          title={A.screenTitle}
          detail={A.screenDetail}
          keyCap={A.screenKey}
          onClick={sheet.scanScreen}
        />
        <AddChoice icon="image" title={A.imageTitle} detail={A.imageDetail} onClick={openImage} />
        <AddChoice
          icon="paste"
          title={A.pasteTitle}
          detail={A.pasteDetail}
          keyCap={A.pasteKey}
          onClick={() => sheet.go('paste')}
        />
        <AddChoice icon="keyboard" title={A.manualTitle} detail={A.manualDetail} onClick={() => sheet.go('manual')} />
        <AddChoice
          icon="folder"
          wide
          title={A.migrateTitle}
          detail={A.migrateDetail}
          onClick={() => sheet.go('migrate')}
        />
      </div>
      {sheet.note && <p className="add-note">{sheet.note}</p>}
      <p className="add-foot">{sheet.reading ? A.reading : A.screenNote}</p>
    </div>
  );
}
