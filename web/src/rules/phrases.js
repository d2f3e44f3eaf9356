// Japanese text in the phrases a line may break between: the words the engine's segmenter finds,
// with the kana and punctuation that follow a word (particles, verb endings, "、" "。") kept on
// it, so "使ったら" or "パスワードで" never break inside. Text without a segmenter stays whole.

const segmenter =
  typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter('ja', { granularity: 'word' }) : null;

// Hiragana, the prolonged sound mark and closing punctuation lean on the word before them.
const LEANS = /^[\u3041-\u309f\u30fc\s、。，．・：！？」』）)!?,.:;]+$/u;
// After these a new phrase may begin even before kana.
const ENDS = /[、。！？：]$/u;
// Opening brackets lean on the word after them.
const OPENS = /^[（「『(]+$/u;
const KANJI_END = /\p{Script=Han}$/u;
const KANJI_START = /^\p{Script=Han}/u;

export function phrases(text) {
  if (!segmenter || !text) return [text ?? ''];
  const out = [];
  for (const { segment } of segmenter.segment(text)) {
    const last = out.length - 1;
    const before = out[last];
    const joins =
      last >= 0 &&
      ((LEANS.test(segment) && !ENDS.test(before)) ||
        OPENS.test(before) ||
        // Kanji after kanji: one compound ("未設定", "二行目").
        (KANJI_END.test(before) && KANJI_START.test(segment)));
    if (joins) out[last] += segment;
    else out.push(segment);
  }
  return out;
}
