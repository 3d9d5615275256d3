// The pictures `pagelot serve` has drawn, kept as files in its cache folder under their key names.
// A picture is written under a temporary name and renamed into place when whole, so that a full disk
// or a killed server never leaves a part of one behind; a picture that cannot be kept is still served.
#pragma once

#include <optional>
#include <string>

namespace pagelot::serve {

class PictureCache {
  public:
    explicit PictureCache(std::string folder);

    // "" when the folder is there (made when missing), else why not: the server then keeps nothing.
    const std::string& error() const { return error_; }

    std::optional<std::string> Load(const std::string& name) const;
    // True when kept.
    bool Store(const std::string& name, const std::string& bytes) const;

  private:
    std::string folder_;
    std::string error_;
};

}  // namespace pagelot::serve
