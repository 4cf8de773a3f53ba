// The Linux build's facility texts: the remembered account lives in the
// system keyring through the Secret Service, and text is recognised by
// Tesseract with its eng and rus language data.
#include "platform/facility_texts.h"

namespace orvane::platform {

const char kRememberedStoreErrorText[] =
    "Не удалось изменить сохранённый игровой вход в связке ключей системы (Secret Service).";
const char kNoLoginRecognitionText[] =
    "Автовход недоступен: в системе нет распознавания текста формы входа (Tesseract с данными eng и rus). "
    "Войди в игру вручную; настройки игры менять не нужно.";
const char kNoEnglishRecognitionText[] =
    "Данные для входа уже отправлены. Локальное распознавание английского текста (Tesseract с данными eng) "
    "недоступно. Продолжи в игре вручную; повторной отправки не будет.";

}  // namespace orvane::platform
