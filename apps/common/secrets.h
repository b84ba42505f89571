// Passwords and tokens stay inside the process: every text that leaves it passes withoutSecrets().
#pragma once

#include <string>
#include <string_view>

namespace fleifeisa {

/// The text with every URL in it shortened to what may be seen, and every known secret as "***". Of a URL the scheme,
/// the host and the plain parts of the path stay:
///
///   rtsp://admin:secret@10.0.0.7/stream1?token=abc    rtsp://***@10.0.0.7/stream1?***
///   rtsp://10.0.0.7/user=admin_password=x             rtsp://10.0.0.7/***
///
/// Parts of a path with "=" and long random-looking ones count as secrets. Where a URL can be read in two ways (an "@"
/// behind a "/" or "?", as in unescaped passwords), everything in front of the last "@" is hidden.
std::string withoutSecrets(std::string_view text);

/// Remembers what is secret about a URL: the user's password (a user without one counts as a token), values of
/// parameters with telling names, long random-looking parts of the path; as written and percent-decoded. From then on
/// they are hidden wherever they appear. Any thread may call it. Values of fewer than 4 bytes are not remembered:
/// hiding them everywhere would make every text unreadable, and inside URLs they are hidden anyway.
void learnSecretsOf(std::string_view url);

/// Remembers a secret as such.
void learnSecret(std::string_view secret);

/// "%41" becomes "A"; what is no escape stays.
std::string percentDecoded(std::string_view text);

/// For the user and password of a URL: everything but letters, digits and "-._~" is escaped.
std::string percentEncoded(std::string_view text);

}  // namespace fleifeisa
