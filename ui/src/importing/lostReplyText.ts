// How the backend's text for a start whose reply was lost after the request
// went out begins: the store may have created the operation.
export const LOST_REPLY_START = "The store may have started this import:";

export const isLostReply = (text: string | null | undefined) => !!text && text.startsWith(LOST_REPLY_START);
