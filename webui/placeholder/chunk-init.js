// Stand-in for the renderer's first chunk until the page project's build replaces these files.
export const ready = true;
