// A page whose content arrives later: it keeps its route and the rail working.
export function PlaceholderPage({ title }) {
  return (
    <div className="page-head">
      <div>
        <h1>{title}</h1>
      </div>
    </div>
  );
}
