import Icon from './Icon.jsx';
import Phrased from './Phrased.jsx';
import { appStore } from '../store/index.js';
import { dragRegion } from '../drag.js';
import { T } from '../texts/main.js';

export default function DetailEmpty({ hasAccounts }) {
  return (
    <div className="detail-empty">
      <div className="detail-drag" {...dragRegion} />
      <div className="detail-empty-glyph">
        <Icon name="key" size={34} />
      </div>
      {hasAccounts ? (
        <>
          <h2>{T.chooseTitle}</h2>
          <p>
            <Phrased text={T.chooseBody} />
          </p>
        </>
      ) : (
        <>
          <h2>{T.firstTitle}</h2>
          <p>
            <Phrased text={T.firstBody} />
          </p>
          <button type="button" className="button primary large" onClick={() => appStore.open({ kind: 'add' })}>
            {T.firstButton}
          </button>
        </>
      )}
    </div>
  );
}
