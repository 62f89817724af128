// English. Keys that are English phrases already show as written and have
// no entry here; "listView" has none either and shows as the identifier.
export default {
  // Cover and loading masks
  'loading...': 'Loading...',
  loading: 'Loading',
  dbPassphraseWrong: 'The notes on this computer cannot be opened with the database passphrase in use. Nothing was changed. Start Brisvane again with the passphrase they were saved with.',

  // Sign-in box
  loginTitle: 'Sign in to Brisvane',
  wechatLogin: 'Sign in with WeChat',
  alipayLogin: 'Sign in with Alipay',
  emailLogin: 'Sign in with email',
  localLogin: 'Use offline on this computer',
  chkEnableInvideCode: 'I have an invitation code',
  '.It contains a magic link that will log you in.': '. It contains a magic link that will sign you in.',
  sending: 'Sending...',
  cancelOthers: 'Other ways to sign in',
  exitSys: 'Quit',
  fail: 'Failed, please try again',
  invalidEmail: 'Please enter a valid email address',
  invalidInvideCode: 'This invitation code is not valid',
  relogin: 'The link has expired, please sign in again',

  // Left pane
  Star: 'Favorites',
  Notebook: 'Notebook',
  addNotebookHoverTips: 'New notebook',
  addTagHoverTips: 'New tag',
  deleteTagHoverTips: 'Delete tags',
  trash: 'Trash',

  // Note-list header
  viewModeHoverTips: 'View and sort',
  newNoteHoverTips: 'New note',

  // Note column
  templateStd: 'Standard templates',
  templateSelf: 'My templates',
  unStarBatchHoverTips: 'Remove from favorites',
  unPinBatchHoverTips: 'Unpin',
  shareBatchHoverTips: 'Share',
  starBatchHoverTips: 'Add to favorites',
  pinBatchHoverTips: 'Pin to top',
  copyToBatchHoverTips: 'Copy to notebook',
  copyBatchHoverTips: 'Duplicate',
  moveBatchHoverTips: 'Move to notebook',
  exportBatchHoverTips: 'Export',
  trashBatchHoverTips: 'Move to trash',
  unTrashBatchHoverTips: 'Restore from trash',
  deleteBatchHoverTips: 'Delete permanently',
  addTag: 'Add tag',
  allTags: 'All tags',
  divideTwoHoverTips: 'Show all columns',
  divideOneHoverTips: 'Show the note only',
  themeHoverTips: 'Colour theme',
  focusNoteHoverTips: 'Focus mode',
  editNoteHoverTips: 'Edit note',
  aiCopilotHoverTips: 'AI assistant',
  starNoteHoverTips: 'Add to favorites',
  pinNoteHoverTips: 'Pin to top',
  trashNoteHoverTips: 'Move to trash',
  timesliderHoverTips: 'Revision history',
  showChatHoverTips: 'Show or hide the chat column',
  userOpsHoverTips: 'Account',
  channelDownHoverTips: 'Not connected to the server. What you type is kept on this computer and sent once the connection is back.',
  nav: 'Outline',
  'ep_headings.style': 'Style',
  ep_font_family: 'Font',
  ep_font_size: 'Size',
  emptyNotification: 'No note is open',
  createNote: 'Create a note',
  untitle: 'Untitle',
  UnTitled: 'Untitled',
  deleteNoteHoverTips: 'Delete permanently',
  xNotesSelected: '<span></span> notes selected',

  // Chat column
  searchChat: 'Search chats',

  // View-mode menu
  snippetView: 'Snippet view',

  // Trash menu
  openTrash: 'Open trash',
  clearTrash: 'Empty trash',

  // Note-list menu
  trashNote: 'Trash',
  deleteNote: 'Delete',

  // Editor menu
  AiCopilot: 'AI assistant',
  PasteTxt: 'Paste as plain text',
  selectAll: 'Select all',
  insertNowTime: 'Insert current time',
  wordCnt: 'Word count',

  // Image menu
  viewInNewTab: 'Open in a new window',
  copyImgUrl: 'Copy image address',
  saveAsImg: 'Save image as...',

  // New-note menu
  newNoteBlank: 'Blank note',
  newNoteMarkdown: 'Markdown note',

  // Note-operations menu
  addShare: 'Share',

  // User menu
  problemFeedback: 'Feedback',
  updateVersion: 'Check for updates',
  logout: 'Sign out',

  // Account dialog
  baseUserInfo: 'Account',
  avatarAvatar: 'Avatar',
  useDefaultAvatar: 'Use the default avatar',
  avatarUploadBtnSpec: 'Upload an image',
  avatarAccount: 'Account ID',
  avatarNickname: 'Nickname',
  univPopCancel: 'Cancel',
  univInfoSave: 'Save',
  avatarUploadSpecs: 'JPG or PNG, at most 2 MB',
  univPopConfirm: 'OK',
  invideCodeSetting: 'Invitations',
  invideCodeTitle: 'My invitation code',
  invideCodeCopyHoverTips: 'Copy the invitation code',

  // Share dialog
  shareNotesStatus: 'Sharing',
  closeShareNotes: 'Close',
  checkAllShare: 'Select all',
  cancelShareUserPermission: 'Remove access',
  assignShareUserPermission: 'Give access',
  readonly: 'Read only',

  // Feedback dialog
  feedbackNew: 'New feedback',
  feedbackHistory: 'My feedback',
  closeFeedback: 'Close',
  feedbackCtxLabel: 'Describe the problem',
  feedbackPlaceholderTips: 'Tell us what happened...',
  feedbackImagePreviewTips: 'Screenshots (optional)',
  feedbackCancel: 'Cancel',
  feedbackSubmit: 'Submit',
  feedbackCtxImgs: 'Screenshots',
  feedbackCtxReplyMeta: 'Service Reply - {{reply_at}} {{reply_by}}',

  // AI assistant panel
  alwaysNewAiTopic: 'Always start a new topic',
  searchAiTopics: 'Search topics',
  newTopicTips: 'New topic',
  delTopicTips: 'Delete topic',
  aiOutlineTips: 'Outline',
  aiAbstractTips: 'Abstract',
  aiSummaryTips: 'Summary',
  aiTagTips: 'Suggest tags',
  aiCompletionTips: 'Continue writing',
  aiExpandTips: 'Expand',
  aiTranslateTips: 'Translate',
  aiQueryPlaceholderTips: 'Ask the assistant...',
  aiQuerySendTips: 'Send',
  closeAiCopilot: 'Close',
  aiAnswerCopyBtnTip: 'Copy the answer',
  aiAnswerInsertBtnTip: 'Insert the answer',
  aiAnswerReplaceBtnTip: 'Replace the selection with the answer',
  aiPromptCopyBtnTip: 'Copy the question',
  aiPromptInsertBtnTip: 'Insert the question',
  aiPromptReplaceBtnTip: 'Replace the selection with the question',
  're-generate': 'Regenerate',

  // Move and copy-to dialogs
  moveNoteSpecs: 'Move to notebook',
  moveNoteCancel: 'Cancel',
  moveNoteConfirm: 'Move',
  copyNoteToSpecs: 'Copy to notebook',
  copyNoteToCancel: 'Cancel',
  copyNoteToConfirm: 'Copy',

  // Alert and confirm dialogs
  alertTitleSpec: 'Confirm',
  alertBodySpec: 'Please confirm',
  alertConfirm: 'OK',
  alertCancel: 'Cancel',

  // Editor tool-bar menus
  'ep_headings.normal': 'Normal text',
  'ep_headings.h1': 'Heading 1',
  'ep_headings.h2': 'Heading 2',
  'ep_headings.h3': 'Heading 3',
  'ep_headings.h4': 'Heading 4',
  'ep_headings.h5': 'Heading 5',
  'ep_headings.h6': 'Heading 6',
  'ep_headings.code': 'Code',
  specialChars: 'Special characters',
  specialCharsCancel: 'Cancel',
  specialCharsConfirm: 'Insert',
  insertMathjax: 'Insert a formula',
  writeMathjaxPlaceholder: 'Write a LaTeX formula',
  mathjaxCancel: 'Cancel',
  mathjaxConfirm: 'Insert',
  mathjaxPreview: 'Preview',
  'ep_tableau.menuCreateTable': 'Insert table',
  'ep_tableau.menuInsertRowAbove': 'Insert row above',
  'ep_tableau.menuInsertRowBelow': 'Insert row below',
  'ep_tableau.menuInsertColumnLeft': 'Insert column left',
  'ep_tableau.menuInsertColumnRight': 'Insert column right',
  'ep_tableau.menuDeleteRow': 'Delete row',
  'ep_tableau.menuDeleteColumn': 'Delete column',
  'ep_tableau.menuDeleteTable': 'Delete table',
  imagePreviewInfo: 'Image preview',
  closeImagePreview: 'Close',
  hyperlinkInsert: 'Insert a link',
  hyperlinkInsertCancel: 'Cancel',
  hyperlinkInsertConfirm: 'Insert',
  innerlinkInsert: 'Link to a note',
  padTitle: 'Note title',
  innerlinkInsertCancel: 'Cancel',
  innerlinkInsertConfirm: 'Insert',
  'ep_upload.error.title': 'Error',
  'ep_upload.error.fileType': 'This type of file is not supported.',
  'ep_upload.error.fileSize': 'File is too large! Maximum allowed size is {{maxallowed}} MB.',
  'ep_audio.error.msg': 'The audio cannot be played.',
  'ep_video.error.msg': 'The video cannot be played.',

  // Revision viewer
  restore2CurrentRevision: 'Restore this revision',
  revisions: 'Revisions',
  moreRevisions: 'More revisions',

  // Progress boxes
  uploading: 'Uploading',
  downloading: 'Downloading',

  // Editor tool bar and editor messages
  undoHoverTips: 'Undo (Ctrl+Z)',
  redoHoverTips: 'Redo (Ctrl+Y)',
  boldHoverTips: 'Bold (Ctrl+B)',
  italicHoverTips: 'Italic (Ctrl+I)',
  underlineHoverTips: 'Underline (Ctrl+U)',
  strikethroughHoverTips: 'Strikethrough (Ctrl+5)',
  unorderedListHoverTips: 'Bulleted list (Ctrl+Shift+L)',
  orderedListHoverTips: 'Numbered list (Ctrl+Shift+N)',
  indentHoverTips: 'Indent (Tab)',
  outdentHoverTips: 'Outdent (Shift+Tab)',
  noteContentNotSaved: 'Your last changes to this note could not be saved. The note was reloaded as it is stored.',
};
