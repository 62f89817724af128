// Build flags of the page. IS_WEB: a browser build with no native side;
// IS_DEBUG: a development build (unkeyed database in the working folder,
// loopback server). Both false in the desktop build. Kept in one object so
// that a test can switch a flag without rebuilding the module graph.
export const Build = {
  IS_WEB: false,
  IS_DEBUG: false,
};
