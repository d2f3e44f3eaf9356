import { useId } from 'react';

// A labelled row of a sheet's form; `children` is a function of the control's id.
export default function FormRow({ label, children }) {
  const id = useId();
  return (
    <div className="form-row">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}
