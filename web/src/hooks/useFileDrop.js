import { useRef, useState } from 'react';

// Whether a drag carries files (a browser names them "Files" among its types); text or a link
// dragged over a drop zone is not for it.
export function carriesFiles(event) {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

// A drop zone for files: outlined while files are dragged over it; `onFiles` gets the dropped
// file list.
export function useFileDrop(onFiles) {
  const [dragging, setDragging] = useState(false);
  const depth = useRef(0);
  const zoneProps = {
    onDragEnter(e) {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth.current += 1;
      setDragging(true);
    },
    onDragOver(e) {
      if (carriesFiles(e)) e.preventDefault();
    },
    onDragLeave(e) {
      if (!carriesFiles(e)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setDragging(false);
    },
    onDrop(e) {
      e.preventDefault();
      depth.current = 0;
      setDragging(false);
      const files = e.dataTransfer?.files;
      if (files && files.length > 0) onFiles(files);
    },
  };
  return { dragging, zoneProps };
}
