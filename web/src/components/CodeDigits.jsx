// The code in large digits, group by group; each digit slides in 18 ms after the one
// before it, replayed whenever the code changes (the key below remounts the spans).
export default function CodeDigits({ groups, codeKey }) {
  return (
    <span className="digits" key={codeKey}>
      {groups.map((group, gi) => (
        <span key={gi} className="digit-group">
          {Array.from(group).map((ch, pi) => (
            <span key={pi} className="digit" style={{ animationDelay: `${18 * (gi * 3 + pi)}ms` }}>
              {ch}
            </span>
          ))}
        </span>
      ))}
    </span>
  );
}
