declare module 'virtual:themes.css';
// The version text that `app_version` answers, put in by the build from CMakeLists.txt.
declare const __SURVANE_VERSION__: string;
