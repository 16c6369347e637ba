#pragma once

namespace veltra::capture {

/// How finely the frame channel's pictures sample the two colour components.
/// kFull keeps them at full resolution (4:4:4), the channel's standard. kHalf
/// halves them both ways (4:2:0), the layout video encoders take: a consumer
/// that feeds a video track anyway gets a smaller picture that costs less to
/// encode and decode, and loses nothing its video would have kept.
enum class Chroma { kFull, kHalf };

}  // namespace veltra::capture
