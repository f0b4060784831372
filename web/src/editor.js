// The song source editor: CodeMirror 6 with TOML highlighting, line numbers, search, undo,
// bracket matching, and the compiler's error and warnings shown at their line and column.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching, foldGutter, HighlightStyle, StreamLanguage, syntaxHighlighting } from '@codemirror/language';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { EditorSelection, EditorState } from '@codemirror/state';
import {
    drawSelection, EditorView, highlightActiveLine, highlightActiveLineGutter, highlightSpecialChars, keymap, lineNumbers,
} from '@codemirror/view';
import { tags } from '@lezer/highlight';

const highlight = HighlightStyle.define([
    { tag: tags.comment, color: '#7d8799', fontStyle: 'italic' },
    { tag: [tags.string, tags.special(tags.string)], color: '#a5d6a7' },
    { tag: tags.number, color: '#f5b971' },
    { tag: [tags.bool, tags.atom], color: '#f08d8d' },
    { tag: [tags.heading, tags.typeName, tags.className], color: '#8fb0ff', fontWeight: '600' },
    { tag: [tags.propertyName, tags.variableName, tags.definition(tags.variableName)], color: '#d7c8ff' },
    { tag: tags.operator, color: '#9aa3b5' },
]);

const theme = EditorView.theme({
    '&': { height: '100%', backgroundColor: '#161a24', color: '#e4e8f1', fontSize: '13.5px' },
    '.cm-content': { fontFamily: 'ui-monospace, "DejaVu Sans Mono", Menlo, monospace', caretColor: '#ffffff' },
    '.cm-gutters': { backgroundColor: '#161a24', color: '#5f687c', border: 'none' },
    '.cm-activeLine': { backgroundColor: '#1e2330' },
    '.cm-activeLineGutter': { backgroundColor: '#1e2330', color: '#9aa3b5' },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': { backgroundColor: '#2f3b5a' },
    '.cm-panels': { backgroundColor: '#1b1f2a', color: '#e4e8f1' },
    '.cm-searchMatch': { backgroundColor: '#4b4220' },
    '.cm-tooltip': { backgroundColor: '#232838', border: '1px solid #38405a' },
}, { dark: true });

export class SourceEditor {
    view;

    // onChange(text) after each change of the document; onLeave() for Escape (the player's keys).
    constructor(parent, { text, onChange, onLeave }) {
        this.view = new EditorView({
            parent,
            state: EditorState.create({
                doc: text,
                extensions: [
                    lineNumbers(), highlightActiveLineGutter(), foldGutter(), lintGutter(), highlightSpecialChars(), history(),
                    drawSelection(), bracketMatching(), highlightActiveLine(), highlightSelectionMatches(), search({ top: true }),
                    StreamLanguage.define(toml), syntaxHighlighting(highlight), theme, EditorView.lineWrapping,
                    keymap.of([
                        { key: 'Escape', run: () => { onLeave(); return true; } },
                        ...searchKeymap, ...historyKeymap, ...defaultKeymap, indentWithTab,
                    ]),
                    EditorView.updateListener.of((update) => {
                        if (update.docChanged) onChange(update.state.doc.toString());
                    }),
                    EditorView.contentAttributes.of({ 'aria-label': 'Song source' }),
                ],
            }),
        });
    }

    get text() {
        return this.view.state.doc.toString();
    }

    // Replaces the whole text (a file opened): one step that undo takes back.
    setText(text) {
        this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: text } });
    }

    // The document offset of a 1-based line and column (0 for the whole file).
    #offset(line, column) {
        const doc = this.view.state.doc;
        if (line < 1) return 0;
        const info = doc.line(Math.min(line, doc.lines));
        return Math.min(info.to, info.from + Math.max(0, column - 1));
    }

    // The compiler's problems: [{ line, column, message, severity: 'error' | 'warning' }].
    showProblems(problems) {
        const doc = this.view.state.doc;
        const diagnostics = problems.map((problem) => {
            const from = this.#offset(problem.line, problem.column);
            const lineEnd = problem.line >= 1 ? doc.line(Math.min(problem.line, doc.lines)).to : Math.min(doc.length, 1);
            return { from, to: Math.max(from + (from < lineEnd ? 1 : 0), Math.min(lineEnd, from + 1)), severity: problem.severity, message: problem.message };
        });
        this.view.dispatch(setDiagnostics(this.view.state, diagnostics));
    }

    goTo(line, column) {
        const at = this.#offset(line, column);
        this.view.dispatch({ selection: EditorSelection.cursor(at), scrollIntoView: true });
        this.view.focus();
    }

    focus() {
        this.view.focus();
    }
}
