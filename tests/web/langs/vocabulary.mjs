// The keys the page looks up, by the region or module that shows them.
export const VOCABULARY = {
  "Cover and loading masks": [
    "loading...", "loading", "dbPassphraseWrong", "dbProblemTitle", "dbMainDamaged", "dbMainEmpty",
    "dbAssetsDamaged", "dbCheckFailed", "dbStartEmpty", "dbStartEmptyFailed", "storageTitle", "storageFull", "storageFailed", "dataFolderReadOnly",
    "dataFolderUnreadable",
  ],
  "Sign-in box": [
    "loginTitle", "wechatLogin", "alipayLogin", "emailLogin", "localLogin", "chkEnableInvideCode",
    "Invitation Code", "Already authorized by Wechat", "Already authorized by Alipay", "Email",
    "Send a magic link", "We sent you a magic link!", "Check your inbox - we sent an email to",
    ".It contains a magic link that will log you in.", "sending", "By signing in, you are agreeing to our",
    "Terms of Service", "and", "Privacy Policy", "cancelOthers", "exitSys", "fail", "invalidEmail",
    "invalidInvideCode", "relogin",
  ],
  "Left pane": [
    "Star", "Notebook", "addNotebookHoverTips", "Search notebook", "Newest", "Tag", "addTagHoverTips",
    "deleteTagHoverTips", "Search tag", "trash",
  ],
  "Note-list header": [
    "viewModeHoverTips", "Search note", "newNoteHoverTips",
  ],
  "Note column": [
    "loading...", "templateStd", "templateSelf", "Close", "unStarBatchHoverTips", "unPinBatchHoverTips",
    "shareBatchHoverTips", "starBatchHoverTips", "pinBatchHoverTips", "copyToBatchHoverTips",
    "copyBatchHoverTips", "moveBatchHoverTips", "exportBatchHoverTips", "trashBatchHoverTips",
    "unTrashBatchHoverTips", "deleteBatchHoverTips", "addTag", "allTags", "divideTwoHoverTips",
    "divideOneHoverTips", "themeHoverTips", "focusNoteHoverTips", "editNoteHoverTips", "aiCopilotHoverTips",
    "starNoteHoverTips", "pinNoteHoverTips", "trashNoteHoverTips", "timesliderHoverTips", "Print Note",
    "showChatHoverTips", "channelDownHoverTips", "userOpsHoverTips", "nav", "Created", "Updated", "ep_headings.style",
    "ep_font_family", "ep_font_size", "emptyNotification", "createNote", "untitle", "UnTitled",
    "deleteNoteHoverTips", "xNotesSelected", "&nbsp; Nothing...",
  ],
  "Chat column": [
    "searchChat",
  ],
  "View-mode menu": [
    "snippetView", "listView", "Date Created - ASC", "Date Created - DESC", "Date Updated - ASC",
    "Date Updated - DESC", "Title - ASC", "Title - DESC",
  ],
  "Notebook menu": [
    "Add sub notebook", "Rename", "Delete", "Import Notes", "Export Notes",
  ],
  "Export menu": [
    "Export PDF", "Export HTML", "Export Word", "Export Txt", "Export Odt", "Export Markdown",
    "Export Velmora",
  ],
  "Trash menu": [
    "openTrash", "clearTrash",
  ],
  "Input menu": [
    "Cut", "Copy", "Paste",
  ],
  "Note-list menu": [
    "trashNote", "Restore", "Move", "Copy", "Copy to", "Export", "deleteNote",
  ],
  "Editor menu": [
    "AiCopilot", "Cut", "Copy", "Paste", "PasteTxt", "selectAll", "insertNowTime", "wordCnt",
  ],
  "Tag menu": [
    "Rename", "Delete",
  ],
  "Image menu": [
    "viewInNewTab", "copyImgUrl", "saveAsImg",
  ],
  "New-note menu": [
    "newNoteBlank", "newNoteMarkdown",
  ],
  "Note-operations menu": [
    "addShare", "Export Notes", "Print Note",
  ],
  "User menu": [
    "problemFeedback", "updateVersion", "logout",
  ],
  "Account dialog": [
    "baseUserInfo", "avatarAvatar", "useDefaultAvatar", "avatarUploadBtnSpec", "avatarAccount",
    "avatarNickname", "univPopCancel", "univInfoSave", "avatarUploadSpecs", "univPopConfirm",
    "invideCodeSetting", "invideCodeTitle", "invideCodeCopyHoverTips",
  ],
  "Share dialog": [
    "shareNotesStatus", "closeShareNotes", "Search User...", "checkAllShare", "cancelShareUserPermission",
    "assignShareUserPermission", "readonly",
  ],
  "Feedback dialog": [
    "feedbackNew", "feedbackHistory", "closeFeedback", "feedbackCtxLabel", "feedbackPlaceholderTips",
    "feedbackImagePreviewTips", "feedbackCancel", "feedbackSubmit", "feedbackCtxImgs", "feedbackCtxReplyMeta",
  ],
  "AI assistant panel": [
    "alwaysNewAiTopic", "searchAiTopics", "newTopicTips", "delTopicTips", "aiOutlineTips", "aiAbstractTips",
    "aiSummaryTips", "aiTagTips", "aiCompletionTips", "aiExpandTips", "aiTranslateTips",
    "aiQueryPlaceholderTips", "aiQuerySendTips", "closeAiCopilot", "Edit", "OK", "aiAnswerCopyBtnTip",
    "aiAnswerInsertBtnTip", "aiAnswerReplaceBtnTip", "aiPromptCopyBtnTip", "aiPromptInsertBtnTip",
    "aiPromptReplaceBtnTip", "re-generate",
  ],
  "Move and copy-to dialogs": [
    "moveNoteSpecs", "moveNoteCancel", "moveNoteConfirm", "copyNoteToSpecs", "copyNoteToCancel",
    "copyNoteToConfirm",
  ],
  "Alert and confirm dialogs": [
    "alertTitleSpec", "alertBodySpec", "alertConfirm", "alertCancel",
  ],
  "Editor tool-bar menus": [
    "ep_headings.normal", "ep_headings.h1", "ep_headings.h2", "ep_headings.h3", "ep_headings.h4",
    "ep_headings.h5", "ep_headings.h6", "ep_headings.code", "specialChars", "specialCharsCancel",
    "specialCharsConfirm", "insertMathjax", "writeMathjaxPlaceholder", "mathjaxCancel", "mathjaxConfirm",
    "mathjaxPreview", "ep_tableau.menuCreateTable", "ep_tableau.menuInsertRowAbove",
    "ep_tableau.menuInsertRowBelow", "ep_tableau.menuInsertColumnLeft", "ep_tableau.menuInsertColumnRight",
    "ep_tableau.menuDeleteRow", "ep_tableau.menuDeleteColumn", "ep_tableau.menuDeleteTable",
    "imagePreviewInfo", "closeImagePreview", "hyperlinkInsert", "Link text", "Link address",
    "hyperlinkInsertCancel", "hyperlinkInsertConfirm", "innerlinkInsert", "padTitle", "innerlinkInsertCancel",
    "innerlinkInsertConfirm", "ep_upload.error.title", "ep_upload.error.fileType", "ep_upload.error.fileSize",
    "ep_audio.error.msg", "ep_video.error.msg",
  ],
  "Attachments and pictures": [
    "attachmentInsert", "imageUpload", "saveAttachment", "zoomInImage", "zoomOutImage", "previewImage",
    "cropImage", "applyCrop", "clearCrop", "rotateLeft", "rotateRight", "flipHorizontal", "flipVertical",
    "openAttachmentConfirm",
  ],
  "Editor tool bar and editor messages": [
    "undoHoverTips", "redoHoverTips", "boldHoverTips", "italicHoverTips", "underlineHoverTips",
    "strikethroughHoverTips", "unorderedListHoverTips", "orderedListHoverTips", "indentHoverTips",
    "outdentHoverTips", "subscriptHoverTips", "superscriptHoverTips", "fontColorHoverTips", "fontBgColorHoverTips",
    "alignLeftHoverTips", "alignCenterHoverTips", "alignJustifyHoverTips", "alignRightHoverTips",
    "clearFormatHoverTips", "formatPainterHoverTips", "noteContentNotSaved",
  ],
  "Import dialog": [
    "Import to", "Close", "Cancel", "Import",
  ],
  "Revision viewer": [
    "restore2CurrentRevision", "revisions", "moreRevisions", "Close",
  ],
  "Print preview": [
    "Close", "Print",
  ],
  "Progress boxes": [
    "uploading", "downloading",
  ],
  "Editor: a note that cannot be read": [
    "noteContentUnreadable",
  ],
  "Synchronisation": [
    "syncConflictSuffix", "syncStatusSyncing", "syncStatusPending", "syncStatusDone",
  ],
  "Closing with unsaved edits, odd data files, ignored settings": [
    "closeQuestionTitle", "closeUnsavedNote", "closeUnsavedEdits", "closeWhyFull", "closeWhyReadOnly", "closeWhyFailed",
    "closeWhyUnfinished", "closeUnsavedChoice", "closeKeepOpen", "closeAnyway",
    "dbAssetsEmpty", "dbMainIsFolder", "dbMainIsSpecial", "dbNotesUnreadable", "dbChangeRefusedDamaged",
    "settingsIgnoredIntro", "settingsNotJson", "settingsNotObject", "settingsUnknownKey", "settingsBadValue", "settingsNoticeClose",
  ],
};
