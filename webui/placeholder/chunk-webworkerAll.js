// Stand-in for the renderer's worker chunk until the page project's build replaces these files.
export const worker = null;
