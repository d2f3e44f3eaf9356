import { progressText } from '../rules/addProgress.js';

// How far a run of adds has got, at the left of the sheet's buttons.
export default function AddProgress({ progress }) {
  const text = progressText(progress);
  const percent = progress.total > 0 ? (progress.added / progress.total) * 100 : 0;
  return (
    <div
      className="add-progress"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={progress.total}
      aria-valuenow={progress.added}
      aria-valuetext={text}
    >
      <span className="add-progress-bar">
        <span className="add-progress-fill" style={{ width: `${percent}%` }} />
      </span>
      <span className="add-progress-text">{text}</span>
    </div>
  );
}
