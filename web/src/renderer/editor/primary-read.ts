// The middle button's read of the primary selection: how long its answer is awaited, and what the
// writer is told when it brings nothing to paste.

/** How long a read of the primary selection may take before its answer is no longer pasted. */
export const PRIMARY_READ_BOUND_MS = 5_000;
/** Why a middle-button paste brought nothing: its owner offered no text that could be read. */
export const PRIMARY_UNREADABLE = "Seçili metin okunabilir bir biçimde sunulmadığı için yapıştırılmadı; belge değiştirilmedi.";
/** Why a middle-button paste brought nothing: its owner had not handed the text over in time. */
export const PRIMARY_LATE = "Seçili metni sunan program zamanında yanıt vermediği için yapıştırılmadı; belge değiştirilmedi.";
