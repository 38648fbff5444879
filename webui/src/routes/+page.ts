// The root page's shell is written at build time, so the first script asks for the page's own
// modules at once instead of after the router has found them; it still renders only in the web view.
export const prerender = true;
