import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { appStore } from '../store/index.js';
import { client } from '../client.js';
import { createDiscarder } from '../drafts.js';
import { errorMessage } from '../rules/errors.js';
import { progressReducer, stoppedToast } from '../rules/addProgress.js';
import {
  addedToast,
  afterBatchNote,
  defaultGroupId,
  initialSelection,
  initialStep,
  moreBatches,
  partialText,
  passwordOutcome,
} from '../rules/addSheet.js';

// The importer refuses files above this many bytes, and the shell bodies above the second
// figure: a file over its limit is refused here without being read.
export const MAX_IMPORT_BYTES = 33_554_432;
export const MAX_PICTURE_BYTES = 64 * 1024 * 1024;

const discard = createDiscarder((id) => client.discardDraft(id));

async function fileBytes(file, limit, tooLarge) {
  if (file.size > limit) throw tooLarge;
  return new Uint8Array(await file.arrayBuffer());
}

// The add sheet's state and its reads and adds. Every draft the core hands over is
// either added or discarded: on close, when a newer read replaces it, and when its read
// answers after the sheet closed or after a later read started.
export function useAddSheet(start) {
  const [step, setStep] = useState(() => initialStep(start));
  const [review, setReview] = useState([]);
  const [view, setView] = useState(null);
  const [selected, setSelected] = useState(() => new Set());
  const [selectionGroup, setSelectionGroup] = useState(null);
  const [request, setRequest] = useState(null);
  const [reads, setReads] = useState(0);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState('');
  const [note, setNote] = useState('');
  const [progress, dispatchProgress] = useReducer(progressReducer, null);

  // What the core still holds for this sheet, read by the close-time discard; `added` are
  // drafts of these the core has taken already.
  const held = useRef({ review: [], view: null, added: new Set() });
  const open = useRef(true);
  const latestRead = useRef(0);
  const stepRef = useRef(step);
  stepRef.current = step;

  const setHeldReview = useCallback((drafts) => {
    held.current.review = drafts;
    setReview(drafts);
  }, []);
  const setHeldView = useCallback((next) => {
    held.current.view = next;
    setView(next);
  }, []);

  const heldIds = () =>
    [...held.current.review.map((d) => d.draftId), ...(held.current.view?.items ?? []).map((i) => i.draftId)].filter(
      (id) => !held.current.added.has(id),
    );
  const outcomeIds = (outcome) => [
    ...(outcome?.drafts ?? []).map((d) => d.draftId),
    ...(outcome?.migration?.items ?? []).map((i) => i.draftId),
  ];

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
      discard(heldIds());
      held.current = { review: [], view: null, added: new Set() };
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const showMigration = useCallback(
    (next) => {
      setHeldView(next);
      setSelected(initialSelection(next));
      setSelectionGroup(defaultGroupId(appStore.getState().filter));
      setRequest(null);
      setNote('');
      setError('');
      setStep('select');
    },
    [setHeldView],
  );

  // Runs one read; only the latest read started may show its answer, the drafts of any
  // other (or of one answering after the sheet closed) are discarded at once.
  const runRead = useCallback(async (send, onFailure) => {
    const id = ++latestRead.current;
    setReads((n) => n + 1);
    setError('');
    let outcome;
    let failure;
    try {
      outcome = await send();
    } catch (e) {
      failure = e;
    }
    if (open.current) setReads((n) => n - 1);
    if (!open.current || id !== latestRead.current) {
      discard(outcomeIds(outcome));
      return;
    }
    if (failure !== undefined) {
      onFailure(failure);
      return;
    }
    // The new answer replaces whatever the sheet held from an earlier read.
    discard(heldIds());
    held.current = { review: [], view: null, added: new Set() };
    return outcome;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const showOutcome = useCallback(
    (outcome) => {
      if (!outcome) return;
      if (outcome.migration) {
        setHeldReview([]);
        showMigration(outcome.migration);
        return;
      }
      const group = defaultGroupId(appStore.getState().filter);
      setHeldView(null);
      setHeldReview((outcome.drafts ?? []).map((d) => ({ ...d, groupId: group })));
      setError('');
      setStep('review');
    },
    [setHeldReview, setHeldView, showMigration],
  );

  const failRead = useCallback((e) => setError(errorMessage(e)), []);

  const scanScreen = useCallback(
    async () => showOutcome(await runRead(() => client.scanScreen(), failRead)),
    [runRead, showOutcome, failRead],
  );
  const scanImage = useCallback(
    async (file) =>
      showOutcome(
        await runRead(
          async () => client.scanImage(await fileBytes(file, MAX_PICTURE_BYTES, 'unreadableImage')),
          failRead,
        ),
      ),
    [runRead, showOutcome, failRead],
  );
  const parseText = useCallback(
    async (text) => showOutcome(await runRead(() => client.parseText(text), failRead)),
    [runRead, showOutcome, failRead],
  );

  const importBytes = useCallback(
    async (name, bytes, password) => {
      const fromChoose = stepRef.current === 'choose';
      const sentPassword = password != null;
      const migration = await runRead(
        async () => ({ migration: await client.importFile(bytes, password ?? undefined) }),
        (e) => {
          const outcome = passwordOutcome(e, { name, bytes, format: request?.format ?? '' }, sentPassword);
          if (outcome) {
            setRequest(outcome.request);
            setStep('password');
            if (outcome.wrong) setError(errorMessage(e));
            return;
          }
          if (fromChoose) setStep('migrate');
          setError(errorMessage(e));
        },
      );
      if (migration) {
        setHeldReview([]);
        showMigration(migration.migration);
      }
    },
    [runRead, request, setHeldReview, showMigration],
  );

  const importFile = useCallback(
    async (file) => {
      if (file.size > MAX_IMPORT_BYTES) {
        // What the importer would answer, without reading the file.
        if (stepRef.current === 'choose') setStep('migrate');
        setError(errorMessage('importTooLarge'));
        return;
      }
      return importBytes(file.name, await fileBytes(file, MAX_IMPORT_BYTES, 'importTooLarge'), null);
    },
    [importBytes],
  );

  // Adds the drafts one after another, showing how far it got. The vault is read once when
  // the run ends, not after every add; closing the sheet stops the run before the next add.
  const addEach = useCallback(async (drafts, choiceOf) => {
    const release = appStore.holdVault();
    dispatchProgress({ type: 'start', total: drafts.length });
    const added = [];
    let lastId = null;
    try {
      for (const draft of drafts) {
        if (!open.current) return { added, lastId, stopped: true };
        try {
          lastId = await client.addFromDraft(choiceOf(draft));
        } catch (error) {
          return { added, lastId, error, stopped: !open.current };
        }
        added.push(draft.draftId);
        held.current.added.add(draft.draftId);
        dispatchProgress({ type: 'added' });
      }
      return { added, lastId, stopped: false };
    } finally {
      release();
      dispatchProgress({ type: 'end' });
    }
  }, []);

  const addReview = useCallback(async () => {
    setAdding(true);
    setError('');
    const drafts = held.current.review;
    const run = await addEach(drafts, (draft) => ({
      draftId: draft.draftId,
      issuer: draft.issuer,
      accountName: draft.accountName,
      groupId: draft.groupId,
    }));
    if (run.stopped) {
      appStore.notify(stoppedToast(drafts.length, run.added.length));
      return;
    }
    if (run.error !== undefined) {
      setHeldReview(drafts.slice(run.added.length));
      setError(errorMessage(run.error));
      setAdding(false);
      return;
    }
    setHeldReview([]);
    appStore.notify(addedToast(drafts.length));
    // Closed meanwhile: another sheet may be open now and must stay.
    if (!open.current) return;
    if (run.lastId != null) appStore.select(run.lastId);
    appStore.open(null);
  }, [addEach, setHeldReview]);

  const addSelected = useCallback(async () => {
    const current = held.current.view;
    if (!current) return;
    const chosen = current.items.filter((i) => selected.has(i.draftId));
    setAdding(true);
    setError('');
    const run = await addEach(chosen, (item) => ({
      draftId: item.draftId,
      issuer: item.issuer,
      accountName: item.accountName,
      groupId: selectionGroup,
    }));
    if (run.stopped) {
      appStore.notify(stoppedToast(chosen.length, run.added.length));
      return;
    }
    const addedIds = new Set(run.added);
    if (run.error !== undefined) {
      const left = { ...current, items: current.items.filter((i) => !addedIds.has(i.draftId)) };
      setHeldView(left);
      setSelected((s) => new Set([...s].filter((id) => !addedIds.has(id))));
      setError(partialText(chosen.length, run.added.length, errorMessage(run.error)));
      setAdding(false);
      return;
    }
    discard(current.items.filter((i) => !addedIds.has(i.draftId)).map((i) => i.draftId));
    setHeldView(null);
    setSelected(new Set());
    setAdding(false);
    appStore.notify(addedToast(run.added.length));
    if (!open.current) return;
    if (moreBatches(current)) {
      setNote(afterBatchNote(current));
      setStep('choose');
      return;
    }
    if (run.lastId != null) appStore.select(run.lastId);
    appStore.open(null);
  }, [addEach, selected, selectionGroup, setHeldView]);

  const restartReview = useCallback(() => {
    discard(held.current.review.map((d) => d.draftId));
    setHeldReview([]);
    setStep('choose');
  }, [setHeldReview]);

  const restartSelect = useCallback(() => {
    discard((held.current.view?.items ?? []).map((i) => i.draftId));
    setHeldView(null);
    setSelected(new Set());
    setError('');
    setStep('choose');
  }, [setHeldView]);

  const back = useCallback(() => {
    setError('');
    setRequest(null);
    setStep((s) => (s === 'password' ? 'migrate' : 'choose'));
  }, []);

  const go = useCallback((next) => {
    if (next === 'migrate') {
      setError('');
      setNote('');
    }
    setStep(next);
  }, []);

  const addManual = useCallback(async (input) => {
    setAdding(true);
    setError('');
    try {
      const id = await client.addManual(input);
      appStore.notify(addedToast(1));
      if (!open.current) return;
      appStore.select(id);
      appStore.open(null);
    } catch (e) {
      if (open.current) {
        setError(errorMessage(e));
        setAdding(false);
      }
    }
  }, []);

  return {
    step,
    go,
    back,
    review,
    setReview: setHeldReview,
    view,
    selected,
    setSelected,
    selectionGroup,
    setSelectionGroup,
    request,
    reading: reads > 0,
    adding,
    progress,
    busy: reads > 0 || adding,
    error,
    note,
    scanScreen,
    scanImage,
    parseText,
    importFile,
    importBytes,
    addReview,
    addSelected,
    addManual,
    restartReview,
    restartSelect,
  };
}
