// Page state shared by the main page's modules.
export const page = {
  recording: false,      // the page shows a recording in progress
  lastRecording: null,   // the RecordingInfo last shown with a value
  editorFolder: '',      // the folder open in the speakers editor
  shownFolder: '',       // the folder shown in the saved panel (what "Open folder" reveals)
  processing: false,     // a stopped recording is still being processed
};
