#pragma once
// Player texts that name a facility of the operating system (the secret store
// that keeps the remembered game account, the text recogniser of the
// automatic login). Each OS backend defines them, so the message names what
// that build really uses; the feature code that shows them stays the same.
namespace orvane::platform {

// A change to the remembered game account in the secret store failed.
extern const char kRememberedStoreErrorText[];
// Neither English nor Russian text can be recognised, and no imported login
// profile stands in: the automatic login cannot start.
extern const char kNoLoginRecognitionText[];
// The login was sent, but the character name cannot be read: English text
// recognition is missing.
extern const char kNoEnglishRecognitionText[];

}  // namespace orvane::platform
