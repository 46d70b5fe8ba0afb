#pragma once
// TMap: an ordered map; TSet: an ordered set. Both are AVL trees.
//
// Keys are unique and ordered by Less: unsigned integers as unsigned values, strings byte by byte as unsigned
// bytes with a proper prefix first, object pointers by address (std::less gives all of these). Each node keeps
// `balance`, the height of its right subtree minus that of its left one, which is -1, 0 or +1 between
// operations. The map copies its keys and values; it never frees what a pointer key or value points to.
// Not thread-safe.

#include <cstdint>
#include <functional>
#include <utility>

namespace container_detail {

struct NoValue {};

template <typename K, typename V, typename Less>
class AvlTree {
public:
    struct Node {
        Node* left = nullptr;
        Node* right = nullptr;
        K key;
        [[no_unique_address]] V value;
        int8_t balance = 0;
    };

    AvlTree() = default;
    ~AvlTree() { release(root_); }
    AvlTree(const AvlTree&) = delete;
    AvlTree& operator=(const AvlTree&) = delete;

    uint32_t count() const { return count_; }
    const Node* root() const { return root_; }

    const Node* findNode(const K& key) const {
        const Node* n = root_;
        while (n != nullptr) {
            if (less_(key, n->key))
                n = n->left;
            else if (less_(n->key, key))
                n = n->right;
            else
                return n;
        }
        return nullptr;
    }
    Node* findNode(const K& key) { return const_cast<Node*>(std::as_const(*this).findNode(key)); }

    // Inserts key with value, or replaces the value of a present key when replace is set.
    template <typename U>
    void insert(const K& key, U&& value, bool replace) {
        bool grew = false;
        insertAt(root_, key, std::forward<U>(value), replace, grew);
    }

    bool erase(const K& key) {
        bool shrunk = false;
        return eraseAt(root_, key, shrunk);
    }

    void clear() {
        release(root_);
        root_ = nullptr;
        count_ = 0;
    }

    // Visits the nodes in ascending key order while visit(node) answers true; returns the node at which the
    // walk stopped, or null when every node was visited.
    template <typename F>
    Node* walk(F& visit) {
        return walkAt(root_, visit);
    }

private:
    template <typename U>
    void insertAt(Node*& n, const K& key, U&& value, bool replace, bool& grew) {
        if (n == nullptr) {
            n = new Node{nullptr, nullptr, key, std::forward<U>(value), 0};
            ++count_;
            grew = true;
            return;
        }
        if (less_(key, n->key)) {
            insertAt(n->left, key, std::forward<U>(value), replace, grew);
            if (!grew) return;
            if (--n->balance == 0) {
                grew = false;
            } else if (n->balance == -2) {
                rotateLeftHeavy(n);
                grew = false;
            }
        } else if (less_(n->key, key)) {
            insertAt(n->right, key, std::forward<U>(value), replace, grew);
            if (!grew) return;
            if (++n->balance == 0) {
                grew = false;
            } else if (n->balance == 2) {
                rotateRightHeavy(n);
                grew = false;
            }
        } else {
            if (replace) n->value = std::forward<U>(value);
            grew = false;
        }
    }

    bool eraseAt(Node*& n, const K& key, bool& shrunk) {
        if (n == nullptr) {
            shrunk = false;
            return false;
        }
        if (less_(key, n->key)) {
            if (!eraseAt(n->left, key, shrunk)) return false;
            if (shrunk) shrunk = leftShrunk(n);
            return true;
        }
        if (less_(n->key, key)) {
            if (!eraseAt(n->right, key, shrunk)) return false;
            if (shrunk) shrunk = rightShrunk(n);
            return true;
        }
        if (n->left != nullptr && n->right != nullptr) {
            // Take the in-order successor's key and value, and take the successor out of the right subtree.
            Node* successor = detachMin(n->right, shrunk);
            n->key = std::move(successor->key);
            n->value = std::move(successor->value);
            delete successor;
            --count_;
            if (shrunk) shrunk = rightShrunk(n);
            return true;
        }
        Node* gone = n;
        n = n->left != nullptr ? n->left : n->right;
        delete gone;
        --count_;
        shrunk = true;
        return true;
    }

    Node* detachMin(Node*& n, bool& shrunk) {
        if (n->left != nullptr) {
            Node* min = detachMin(n->left, shrunk);
            if (shrunk) shrunk = leftShrunk(n);
            return min;
        }
        Node* min = n;
        n = n->right;
        shrunk = true;
        return min;
    }

    // The left subtree of n became one level lower; answers whether n's subtree became lower too.
    static bool leftShrunk(Node*& n) {
        if (++n->balance == 1) return false;
        if (n->balance == 0) return true;
        return rotateRightHeavy(n);
    }
    static bool rightShrunk(Node*& n) {
        if (--n->balance == -1) return false;
        if (n->balance == 0) return true;
        return rotateLeftHeavy(n);
    }

    // Rebalances a node whose balance is -2; answers whether the subtree became one level lower.
    static bool rotateLeftHeavy(Node*& n) {
        Node* l = n->left;
        if (l->balance == 1) {
            rotateDouble(n, l, l->right, true);
            return true;
        }
        // Single right rotation.
        n->left = l->right;
        l->right = n;
        bool lower = l->balance != 0;
        if (lower) {
            n->balance = 0;
            l->balance = 0;
        } else {
            n->balance = -1;
            l->balance = 1;
        }
        n = l;
        return lower;
    }
    static bool rotateRightHeavy(Node*& n) {
        Node* r = n->right;
        if (r->balance == -1) {
            rotateDouble(n, r, r->left, false);
            return true;
        }
        // Single left rotation.
        n->right = r->left;
        r->left = n;
        bool lower = r->balance != 0;
        if (lower) {
            n->balance = 0;
            r->balance = 0;
        } else {
            n->balance = 1;
            r->balance = -1;
        }
        n = r;
        return lower;
    }
    // Double rotation: the grandchild g becomes the subtree's root with the child c and n as its children.
    static void rotateDouble(Node*& n, Node* c, Node* g, bool leftHeavy) {
        Node* lower = leftHeavy ? c : n;   // becomes g's left child
        Node* higher = leftHeavy ? n : c;  // becomes g's right child
        lower->right = g->left;
        higher->left = g->right;
        g->left = lower;
        g->right = higher;
        lower->balance = g->balance == 1 ? -1 : 0;
        higher->balance = g->balance == -1 ? 1 : 0;
        g->balance = 0;
        n = g;
    }

    template <typename F>
    static Node* walkAt(Node* n, F& visit) {
        while (n != nullptr) {
            if (Node* stop = walkAt(n->left, visit)) return stop;
            if (!visit(*n)) return n;
            n = n->right;
        }
        return nullptr;
    }

    static void release(Node* n) {
        while (n != nullptr) {
            release(n->left);
            Node* right = n->right;
            delete n;
            n = right;
        }
    }

    Node* root_ = nullptr;
    uint32_t count_ = 0;
    [[no_unique_address]] Less less_;
};

}  // namespace container_detail

template <typename K, typename V, typename Less = std::less<K>>
class TMap {
    using Tree = container_detail::AvlTree<K, V, Less>;

public:
    using Node = typename Tree::Node;

    explicit TMap(V defaultValue = V()) : defaultValue_(std::move(defaultValue)) {}

    uint32_t count() const { return tree_.count(); }
    const V& defaultValue() const { return defaultValue_; }
    // Key and value of the entry at which the last forEach stopped.
    const K& lastKey() const { return lastKey_; }
    const V& lastValue() const { return lastValue_; }
    const Node* root() const { return tree_.root(); }

    // The value stored for key, or the default value when key is absent.
    const V& get(const K& key) const {
        const Node* n = tree_.findNode(key);
        return n != nullptr ? n->value : defaultValue_;
    }
    bool contains(const K& key) const { return tree_.findNode(key) != nullptr; }
    // Replaces the value of a present key, or inserts a new entry.
    void set(const K& key, V value) { tree_.insert(key, std::move(value), true); }
    // Removes the entry of key when there is one.
    void remove(const K& key) { tree_.erase(key); }
    void clear() { tree_.clear(); }

    // Visits the entries in ascending key order; callback(const K& key, V& value) may change the value and
    // answers true to go on. At the first false answer the walk stops, that entry's key and value are kept in
    // lastKey and lastValue, and forEach returns false; it returns true when every entry was visited.
    template <typename F>
    bool forEach(F&& callback) {
        auto visit = [&callback](Node& n) -> bool { return callback(std::as_const(n.key), n.value); };
        Node* stop = tree_.walk(visit);
        if (stop == nullptr) return true;
        lastKey_ = stop->key;
        lastValue_ = stop->value;
        return false;
    }

private:
    Tree tree_;
    K lastKey_{};
    V lastValue_{};
    V defaultValue_;
};

template <typename K, typename Less = std::less<K>>
class TSet {
    using Tree = container_detail::AvlTree<K, container_detail::NoValue, Less>;

public:
    using Node = typename Tree::Node;

    uint32_t count() const { return tree_.count(); }
    const Node* root() const { return tree_.root(); }
    // Adds key when it is absent.
    void insert(const K& key) { tree_.insert(key, container_detail::NoValue{}, false); }
    bool contains(const K& key) const { return tree_.findNode(key) != nullptr; }

private:
    Tree tree_;
};
