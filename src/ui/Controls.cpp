/*
 * Implements the control models; every change that a front end would show goes through Changed,
 * which tells the observer when one is set. The progress bar keeps its position clamped inside its
 * range. The combobox keeps its items in ComboLess order and moves the selection index so that it
 * keeps naming the same item across inserts and deletes. The list box appends in order. A bad
 * index answers CB_ERR or LB_ERR and changes nothing.
 */
#include "ui/Controls.h"

#include <algorithm>

void CControl::ShowWindow(bool bShow) {
    if (m_bVisible != bShow) {
        m_bVisible = bShow;
        Changed();
    }
}

void CControl::Changed() {
    if (m_pObserver) {
        m_pObserver->OnControlChanged(*this);
    }
}

void CProgressCtrl::SetRange(int nLower, int nUpper) {
    m_nLower = nLower;
    m_nUpper = nUpper;
    // Clamps the current position again for the new range: position 80 with a new range of 0..50
    // becomes 50, and observers hear of it.
    SetPos(m_nPos);
}

int CProgressCtrl::SetPos(int nPos) {
    const int nOld = m_nPos;
    // min and max let a reversed range work, so SetRange(100, 0) still clamps to 0..100.
    m_nPos = std::clamp(nPos, std::min(m_nLower, m_nUpper), std::max(m_nLower, m_nUpper));
    if (m_nPos != nOld) {
        Changed();
    }
    return nOld;
}

namespace {

// Sort key order of the combobox: ASCII letters folded to lower case, everything else by code
// point (UTF-8 bytes compare in code-point order).
bool ComboLess(const std::string& a, const std::string& b) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
            return fold(static_cast<unsigned char>(x)) < fold(static_cast<unsigned char>(y));
        });
}

template <typename Items>
bool ValidIndex(const Items& items, int nIndex) {
    return nIndex >= 0 && static_cast<std::size_t>(nIndex) < items.size();
}

}  // namespace

int CComboBox::AddString(const std::string& strText) {
    // upper_bound puts the text after every equal text, case folded: adding "abc" to {"ABC",
    // "abd"} gives index 1.
    auto it = std::upper_bound(
        m_items.begin(), m_items.end(), strText,
        [](const std::string& s, const Item& item) { return ComboLess(s, item.strText); });
    const int nIndex = static_cast<int>(it - m_items.begin());
    m_items.insert(it, Item{strText, 0});
    // A selection at or after the insertion point moves down one, so it still names the same item.
    if (m_nCurSel >= nIndex) {
        ++m_nCurSel;
    }
    Changed();
    return nIndex;
}

int CComboBox::AddStrings(std::vector<NewItem> items) {
    if (items.empty()) {
        return CB_ERR;
    }
    // Inserting one by one puts each after the equal texts already there, so the result is a
    // stable merge of the box with the stably sorted new items, box first on ties.
    const std::size_t nLast = items.size() - 1;
    // The sort works on indexes so that each new item's place in the caller's list is kept; this
    // is how the item given last is found after the merge.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ComboLess(items[a].strText, items[b].strText);
    });
    std::vector<Item> merged;
    merged.reserve(m_items.size() + items.size());
    std::size_t nOld = 0;
    int nLastIndex = CB_ERR;
    int nSelected = m_nCurSel;
    for (std::size_t nNew : order) {
        // Box items that are not greater than the new text go first, which puts the box first on
        // ties.
        while (nOld < m_items.size() && !ComboLess(items[nNew].strText, m_items[nOld].strText)) {
            // The selection is carried to the merged position of the item it named.
            if (static_cast<int>(nOld) == m_nCurSel) {
                nSelected = static_cast<int>(merged.size());
            }
            merged.push_back(std::move(m_items[nOld++]));
        }
        // nLast is the caller's last item, whose merged index is the return value.
        if (nNew == nLast) {
            nLastIndex = static_cast<int>(merged.size());
        }
        merged.push_back(std::move(items[nNew]));
    }
    // Box items greater than every new text follow in their order.
    for (; nOld < m_items.size(); ++nOld) {
        if (static_cast<int>(nOld) == m_nCurSel) {
            nSelected = static_cast<int>(merged.size());
        }
        merged.push_back(std::move(m_items[nOld]));
    }
    m_items = std::move(merged);
    m_nCurSel = nSelected;
    Changed();
    return nLastIndex;
}

int CComboBox::DeleteString(int nIndex) {
    if (!ValidIndex(m_items, nIndex)) {
        return CB_ERR;
    }
    m_items.erase(m_items.begin() + nIndex);
    // Deleting the selected item clears the selection; deleting one before it moves the selection
    // up, so a selection of 3 becomes 2 after deleting item 1.
    if (m_nCurSel == nIndex) {
        m_nCurSel = CB_ERR;
    } else if (m_nCurSel > nIndex) {
        --m_nCurSel;
    }
    Changed();
    return static_cast<int>(m_items.size());
}

void CComboBox::ResetContent() {
    m_items.clear();
    m_nCurSel = CB_ERR;
    Changed();
}

int CComboBox::SetItemData(int nIndex, std::uintptr_t data) {
    if (!ValidIndex(m_items, nIndex)) {
        return CB_ERR;
    }
    m_items[static_cast<std::size_t>(nIndex)].data = data;
    return 0;
}

std::uintptr_t CComboBox::GetItemData(int nIndex) const {
    if (!ValidIndex(m_items, nIndex)) {
        return static_cast<std::uintptr_t>(CB_ERR);
    }
    return m_items[static_cast<std::size_t>(nIndex)].data;
}

int CComboBox::SetCurSel(int nIndex) {
    const int nOld = m_nCurSel;
    // Any index outside the items, -1 included, leaves no selection.
    m_nCurSel = ValidIndex(m_items, nIndex) ? nIndex : CB_ERR;
    if (m_nCurSel != nOld) {
        Changed();
    }
    // -1 clears and answers -1; another bad index also clears but answers CB_ERR, so SetCurSel(5)
    // with three items answers CB_ERR.
    return (nIndex == -1 || m_nCurSel != CB_ERR) ? nIndex : CB_ERR;
}

int CComboBox::GetLBText(int nIndex, std::string& strText) const {
    if (!ValidIndex(m_items, nIndex)) {
        return CB_ERR;
    }
    strText = m_items[static_cast<std::size_t>(nIndex)].strText;
    return static_cast<int>(strText.size());
}

int CListBox::AddString(const std::string& strText) {
    m_items.push_back(Item{strText, 0});
    Changed();
    // The new item's index is always the last one, because the list box never sorts.
    return static_cast<int>(m_items.size()) - 1;
}

int CListBox::SetItemData(int nIndex, std::uintptr_t data) {
    if (!ValidIndex(m_items, nIndex)) {
        return LB_ERR;
    }
    m_items[static_cast<std::size_t>(nIndex)].data = data;
    return 0;
}

std::uintptr_t CListBox::GetItemData(int nIndex) const {
    if (!ValidIndex(m_items, nIndex)) {
        return static_cast<std::uintptr_t>(LB_ERR);
    }
    return m_items[static_cast<std::size_t>(nIndex)].data;
}

int CListBox::SetCurSel(int nIndex) {
    const int nOld = m_nCurSel;
    // As in the combobox, a bad index clears the selection rather than keeping the old one.
    m_nCurSel = ValidIndex(m_items, nIndex) ? nIndex : LB_ERR;
    if (m_nCurSel != nOld) {
        Changed();
    }
    return (nIndex == -1 || m_nCurSel != LB_ERR) ? nIndex : LB_ERR;
}

int CListBox::GetText(int nIndex, std::string& strText) const {
    if (!ValidIndex(m_items, nIndex)) {
        return LB_ERR;
    }
    strText = m_items[static_cast<std::size_t>(nIndex)].strText;
    return static_cast<int>(strText.size());
}
