/*
 * Renders an expression tree as text, either as a one-line bracketed notation or as an indented
 * outline, and lists its nodes in preorder with their depths. The walks keep their own stack on
 * the heap instead of recursing, so a very deep tree does not use up the call stack. The outline
 * is built from the node list, and a null root gives an empty result in both forms and in the
 * list.
 */
#include "mathcomp/tree_text.h"

#include <utility>
#include <vector>

#include "mathcomp/expression_tree.h"

namespace mathcomp {

const char* NodeKindName(unsigned char nodeType) noexcept {
    switch (nodeType) {
        case ttUnknown: return "unknown";
        case ttOperator: return "operator";
        case ttVariable: return "variable";
        case ttConstant: return "constant";
    }
    return "unknown";
}

std::string TreeNotation(const TExpressionNode* root) {
    std::string out;
    if (!root) return out;
    // Each frame is a node whose opening text is written and whose children
    // are written one by one; its closing bracket follows the last child.
    struct Frame {
        const TExpressionNode* node;
        std::size_t next;
    };
    // A variable or constant without children is complete once its text is out, so it gets no
    // frame and no bracket. An operator "+" over a and 2 gives "+(a, 2)".
    auto open = [&out](const TExpressionNode* node, std::vector<Frame>& stack) {
        if (node->NodeType == ttUnknown) {
            out += "group(";
        } else if (node->NodeType == ttOperator) {
            out += node->Text;
            out += '(';
        } else {
            out += node->Text;
            if (node->Children.empty()) return;
            out += '[';
        }
        stack.push_back({node, 0});
    };
    auto closing = [](const TExpressionNode* node) {
        return node->NodeType == ttVariable || node->NodeType == ttConstant ? ']' : ')';
    };
    std::vector<Frame> stack;
    open(root, stack);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->Children.size()) {
            if (top.next > 0) out += ", ";
            // The index moves on before open() runs, because its push may reallocate the stack and
            // leave top dangling; top must not be used after that call.
            const TExpressionNode* child = top.node->Children[top.next++];
            open(child, stack);
        } else {
            out += closing(top.node);
            stack.pop_back();
        }
    }
    return out;
}

std::vector<NodeAtDepth> DepthFirstNodes(const TExpressionNode* root) {
    std::vector<NodeAtDepth> nodes;
    if (!root) return nodes;
    std::vector<NodeAtDepth> stack{{0, root}};
    while (!stack.empty()) {
        const NodeAtDepth item = stack.back();
        stack.pop_back();
        nodes.push_back(item);
        const auto& children = item.node->Children;
        // Children are pushed last to first, so the first one is popped next and its whole subtree
        // is listed before its sibling.
        for (std::size_t i = children.size(); i-- > 0;) stack.push_back({item.depth + 1, children[i]});
    }
    return nodes;
}

std::string TreeOutline(const TExpressionNode* root) {
    std::string out;
    for (const auto& [depth, node] : DepthFirstNodes(root)) {
        out.append(2 * depth, ' ');
        if (node->NodeType == ttUnknown)
            out += "(group)";
        else
            out += node->Text;
        if (node->NodeType == ttVariable || node->NodeType == ttConstant) {
            out += "  ";
            out += NodeKindName(node->NodeType);
        }
        out += '\n';
    }
    return out;
}

}  // namespace mathcomp
