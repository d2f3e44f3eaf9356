import { useEffect, useRef } from 'react';
import SheetFrame from './SheetFrame.jsx';
import AddFooter from './AddFooter.jsx';
import AddChoose from './AddChoose.jsx';
import AddPaste from './AddPaste.jsx';
import AddManual from './AddManual.jsx';
import AddMigrate from './AddMigrate.jsx';
import AddPassword from './AddPassword.jsx';
import AddReview from './AddReview.jsx';
import AddSelect from './AddSelect.jsx';
import { useAddSheet } from '../hooks/useAddSheet.js';
import { sheetWidth } from '../rules/addSheet.js';
import { A } from '../texts/add.js';

const BODIES = {
  choose: AddChoose,
  paste: AddPaste,
  manual: AddManual,
  migrate: AddMigrate,
  password: AddPassword,
  review: AddReview,
  select: AddSelect,
};

// The add and import sheet.
export default function AddSheet({ sheet: record }) {
  const sheet = useAddSheet(record.start);
  const picture = useRef(null);
  const started = useRef(false);

  // "screen" scans at once, "image" opens the picture chooser at once; once per sheet,
  // also under strict mode's second effect run.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (record.start === 'screen') sheet.scanScreen();
    else if (record.start === 'image') picture.current?.click();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const Body = BODIES[sheet.step];
  return (
    <SheetFrame title={A.titles[sheet.step]} width={sheetWidth(sheet.step)} footer={sheet.step === 'choose' ? null : <AddFooter sheet={sheet} />}>
      <input
        ref={picture}
        type="file"
        accept="image/*"
        hidden
        data-testid="picture-file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) sheet.scanImage(file);
        }}
      />
      <Body sheet={sheet} openImage={() => picture.current?.click()} />
      {sheet.error && (
        <div className="error-box sheet-error" role="alert">
          {sheet.error}
        </div>
      )}
    </SheetFrame>
  );
}
