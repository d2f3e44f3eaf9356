export const PALETTE = [
  { name: 'blue', label: '青', value: '#2b6bd9' },
  { name: 'indigo', label: '藍', value: '#5856d6' },
  { name: 'teal', label: '青緑', value: '#30b0c7' },
  { name: 'green', label: '緑', value: '#34c759' },
  { name: 'orange', label: 'オレンジ', value: '#ff9500' },
  { name: 'red', label: '赤', value: '#ff3b30' },
  { name: 'pink', label: 'ピンク', value: '#ff2d55' },
  { name: 'purple', label: '紫', value: '#af52de' },
  { name: 'gray', label: 'グレー', value: '#8e8e93' },
];

// A colour outside the palette is drawn as blue.
export function colorValue(name) {
  return (PALETTE.find((c) => c.name === name) ?? PALETTE[0]).value;
}
