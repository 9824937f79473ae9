// Wm3::TArray: a growable array of elements copied by value.
#pragma once
#include <algorithm>

namespace Wm3 {

template <class T>
class TArray {
 public:
  explicit TArray(int maximumQuantity = 1, int growBy = 1)
      : maximum_(maximumQuantity > 0 ? maximumQuantity : 0),
        growBy_(growBy),
        elements_(maximum_ > 0 ? new T[static_cast<unsigned>(maximum_)]() : nullptr) {}

  TArray(const TArray& other)
      : quantity_(other.quantity_),
        maximum_(other.quantity_),
        growBy_(other.growBy_),
        elements_(quantity_ > 0 ? new T[static_cast<unsigned>(quantity_)]() : nullptr) {
    std::copy(other.elements_, other.elements_ + quantity_, elements_);
  }

  TArray& operator=(const TArray& other) {
    if (this != &other) {
      TArray copy(other);
      std::swap(quantity_, copy.quantity_);
      std::swap(maximum_, copy.maximum_);
      std::swap(growBy_, copy.growBy_);
      std::swap(elements_, copy.elements_);
    }
    return *this;
  }

  ~TArray() { delete[] elements_; }

  int getQuantity() const { return quantity_; }
  int getMaximumQuantity() const { return maximum_; }
  int getGrowBy() const { return growBy_; }

  // Stores the element at the end and returns its index. When the array is
  // full it grows to max(maximum + growBy, maximum * 1.1); an array that may
  // not grow overwrites its last element instead (and an array without any
  // slot stores nothing and returns -1).
  int append(const T& element) {
    if (quantity_ + 1 > maximum_) {
      if (growBy_ > 0) {
        int grown = std::max(maximum_ + growBy_, static_cast<int>(maximum_ * 1.1));
        setMaximumQuantity(grown);
      } else if (maximum_ == 0) {
        return -1;
      } else {
        --quantity_;
      }
    }
    elements_[quantity_] = element;
    return quantity_++;
  }

  void removeAt(int index) {
    if (index < 0 || index >= quantity_) return;
    for (int i = index + 1; i < quantity_; ++i) elements_[i - 1] = elements_[i];
    elements_[quantity_ - 1] = T();
    --quantity_;
  }

  void setMaximumQuantity(int n) {
    if (n <= 0) {
      delete[] elements_;
      elements_ = nullptr;
      quantity_ = 0;
      maximum_ = 0;
      return;
    }
    if (n == maximum_) return;
    T* buffer = new T[static_cast<unsigned>(n)]();
    std::copy(elements_, elements_ + std::min(maximum_, n), buffer);
    delete[] elements_;
    elements_ = buffer;
    maximum_ = n;
    quantity_ = std::min(quantity_, n);
  }

  // Index clamped into 0 .. quantity - 1. Never used on an empty array.
  T& operator[](int index) { return elements_[clamp(index)]; }
  const T& operator[](int index) const { return elements_[clamp(index)]; }

 private:
  int clamp(int index) const { return std::max(0, std::min(index, quantity_ - 1)); }

  int quantity_ = 0;
  int maximum_ = 0;
  int growBy_ = 0;
  T* elements_ = nullptr;
};

}  // namespace Wm3
